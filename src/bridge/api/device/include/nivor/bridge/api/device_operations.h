#pragma once

namespace nivor::bridge::api {

// Binds the operations of the own-devices watch, device keys, file handles,
// entry without approval and readiness to their function ids.
void install_device_operations();

}  // namespace nivor::bridge::api
