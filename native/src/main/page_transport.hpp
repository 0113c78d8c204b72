// The program's transport for the page's half of the bridge (bridge.hpp):
// on WebKitGTK the page scheme's channel, on WebView2 the webview's own
// message channel with deliveries as evaluated script.
#pragma once

#include <string>
#include <string_view>

namespace velmora::shell {

// The transport as Bridge::page_script takes it. channel: the address where
// the view takes the page's messages as requests and hands deliveries to a
// waiting one (page_channel()); empty where the webview's own channel
// carries messages and deliveries come as delivery_script.
std::string program_transport(std::string_view channel);

}  // namespace velmora::shell
