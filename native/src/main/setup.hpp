// The setup step's work once the window exists: record the start, write the
// policy baseline into Claude Desktop's policy key and start the background
// tasks. Runs on the event-loop thread before any other event.
#pragma once

#include "commands/context.hpp"

namespace velmora::shell {

void setup_app(commands::Context& ctx);

// A stored session re-applies the account's active key at every start.
void startup_apply_key_task(commands::Context& ctx);

// The first catalogue refresh; a failure is logged and recorded, never
// passed on.
void initial_manifest_fetch(commands::Context& ctx);

}  // namespace velmora::shell
