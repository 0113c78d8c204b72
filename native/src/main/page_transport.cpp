/*
 * Builds the JavaScript function expression that carries the page's messages to native code. With
 * a channel address, each message is a POST whose 200 answer may bring deliveries, and a separate
 * waiting request is renewed after its deliveries are handed on, or 100 ms after a failure.
 * Without one, messages go through window.chrome.webview and no waiting request runs.
 */
#include "main/page_transport.hpp"

#include "common/json.hpp"

namespace velmora::shell {
namespace {

constexpr std::string_view kTransport = R"JS(function (bridge) {
  // Where the view takes the page's messages as requests, when it does; its
  // answers then come back as the answer to a waiting request.
  var CHANNEL = @CHANNEL@;
  function deliverAll(list) { list.forEach(bridge.deliver); }
  // The waiting request carries the key like every message: the view hands
  // deliveries to no one else. A refused one is tried again a little later.
  if (CHANNEL && location.href.indexOf(CHANNEL.slice(0, CHANNEL.lastIndexOf('/') + 1)) === 0) {
    var waitBody = JSON.stringify({ kind: 'wait', id: 0, key: bridge.key });
    (function wait() {
      fetch(CHANNEL + '?wait', { method: 'POST', body: waitBody, cache: 'no-store' })
        .then(function (r) { if (!r.ok) throw new Error(String(r.status)); return r.json(); })
        .then(function (list) { deliverAll(list); wait(); }, function () { setTimeout(wait, 100); });
    })();
  }
  return {
    send: function (text) {
      if (CHANNEL) {
        // Its answer may carry deliveries (a sync command's answer).
        fetch(CHANNEL, { method: 'POST', body: text, cache: 'no-store' })
          .then(function (r) { return r.status === 200 ? r.json() : []; })
          .then(deliverAll, function () {});
        return;
      }
      if (window.chrome && window.chrome.webview) return window.chrome.webview.postMessage(text);
      throw new Error('native bridge unavailable');
    }
  };
})JS";

}  // namespace

std::string program_transport(std::string_view channel) {
    std::string s(kTransport);
    const std::string_view mark = "@CHANNEL@";
    // dump() writes the address as a quoted, escaped string literal, so an empty channel becomes
    // "", which is false in script and selects the webview's own channel. The mark must stay in
    // kTransport: without it, find gives npos and replace throws.
    s.replace(s.find(mark), mark.size(), Json(std::string(channel)).dump());
    return s;
}

}  // namespace velmora::shell
