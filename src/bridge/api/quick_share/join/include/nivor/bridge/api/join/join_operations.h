#pragma once

namespace nivor::bridge::api {

// Binds start_join, start_join_own_device and every JoinHandle operation to
// their function ids.
void install_join_operations();

}  // namespace nivor::bridge::api
