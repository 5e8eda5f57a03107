#pragma once
// libcurl loaded on demand (posix/curl_on_demand.cpp): a program built with that file in place of
// libcurl loads the library at its first curl call.

namespace oak::platform {

// Starts loading libcurl on a thread of its own, so that the first curl call finds it loaded.
void LoadCurlAhead();

}  // namespace oak::platform
