// libcurl for the launcher, loaded when it is first needed rather than with the program: libcurl
// brings some thirty libraries (TLS, Kerberos, LDAP, SSH, IDN, ...) that the dynamic loader would
// otherwise map and relocate before the window can show. The launcher links this file instead of
// libcurl; these functions stand for libcurl's own and forward to them.
//
// Only the functions the engine calls are here: a call of another one fails to link.
#define CURL_DISABLE_TYPECHECK  // the type-checking macros would replace the definitions below
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <future>
#include <mutex>
#include <type_traits>

#include "platform/curl_on_demand.h"

namespace {

struct CurlLibrary {
  bool loaded = false;
  CURLcode (*globalInit)(long) = nullptr;
  void (*globalCleanup)() = nullptr;
  CURL* (*easyInit)() = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easyReset)(CURL*) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*urlCleanup)(CURLU*) = nullptr;
  CURLUcode (*urlGet)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  CURLUcode (*urlSet)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  void (*free)(void*) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;
  CURLM* (*multiInit)() = nullptr;
  CURLMcode (*multiSetopt)(CURLM*, CURLMoption, ...) = nullptr;
  CURLMcode (*multiAddHandle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multiRemoveHandle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multiPerform)(CURLM*, int*) = nullptr;
  CURLMcode (*multiPoll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
  CURLMsg* (*multiInfoRead)(CURLM*, int*) = nullptr;
  CURLMcode (*multiCleanup)(CURLM*) = nullptr;
};

CurlLibrary Load() {
  CurlLibrary curl;
  // The library the program was built against (libcurl4's soname); never unloaded.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "libcurl could not be loaded: %s\n", dlerror());
    return curl;
  }
  bool all = true;
  auto bind = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    if (!function) {
      std::fprintf(stderr, "libcurl has no %s\n", name);
      all = false;
    }
  };
  bind(curl.globalInit, "curl_global_init");
  bind(curl.globalCleanup, "curl_global_cleanup");
  bind(curl.easyInit, "curl_easy_init");
  bind(curl.easySetopt, "curl_easy_setopt");
  bind(curl.easyPerform, "curl_easy_perform");
  bind(curl.easyCleanup, "curl_easy_cleanup");
  bind(curl.easyGetinfo, "curl_easy_getinfo");
  bind(curl.easyReset, "curl_easy_reset");
  bind(curl.easyStrerror, "curl_easy_strerror");
  bind(curl.url, "curl_url");
  bind(curl.urlCleanup, "curl_url_cleanup");
  bind(curl.urlGet, "curl_url_get");
  bind(curl.urlSet, "curl_url_set");
  bind(curl.free, "curl_free");
  bind(curl.slistAppend, "curl_slist_append");
  bind(curl.slistFreeAll, "curl_slist_free_all");
  bind(curl.multiInit, "curl_multi_init");
  bind(curl.multiSetopt, "curl_multi_setopt");
  bind(curl.multiAddHandle, "curl_multi_add_handle");
  bind(curl.multiRemoveHandle, "curl_multi_remove_handle");
  bind(curl.multiPerform, "curl_multi_perform");
  bind(curl.multiPoll, "curl_multi_poll");
  bind(curl.multiInfoRead, "curl_multi_info_read");
  bind(curl.multiCleanup, "curl_multi_cleanup");
  curl.loaded = all;
  return curl;
}

// Loaded once, by the first caller; callers meanwhile wait for it. Without the library every
// call fails the way libcurl reports a failed start.
const CurlLibrary& Curl() {
  static const CurlLibrary curl = Load();
  return curl;
}

// Hands an option's value to libcurl's own setter. The value's type follows from the option's
// number, as libcurl reads it; the easy and the multi interface number their options alike.
template <typename Result, typename Handle, typename Option>
Result ForwardOption(Result (*set)(Handle*, Option, ...), Handle* handle, Option option,
                     va_list arguments) {
  if (option < CURLOPTTYPE_OBJECTPOINT) return set(handle, option, va_arg(arguments, long));
  if (option < CURLOPTTYPE_FUNCTIONPOINT) return set(handle, option, va_arg(arguments, void*));
  if (option < CURLOPTTYPE_OFF_T) {
    using Function = void (*)();
    return set(handle, option, va_arg(arguments, Function));
  }
  if (option < CURLOPTTYPE_BLOB) return set(handle, option, va_arg(arguments, curl_off_t));
  return set(handle, option, va_arg(arguments, void*));
}

}  // namespace

namespace oak::platform {

void LoadCurlAhead() {
  // Waited for at exit, should the process end before the load does.
  static std::once_flag started;
  static std::future<void> ahead;
  std::call_once(started, [] { ahead = std::async(std::launch::async, [] { Curl(); }); });
}

}  // namespace oak::platform

extern "C" {

CURLcode curl_global_init(long flags) {
  return Curl().loaded ? Curl().globalInit(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void) {
  if (Curl().loaded) Curl().globalCleanup();
}

CURL* curl_easy_init(void) {
  return Curl().loaded ? Curl().easyInit() : nullptr;
}

// libcurl's own declarations put an enum before "...", which clang warns of in va_start; its
// definitions do the same, and the value after it is read the same way on every ABI built for.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  if (!Curl().loaded) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, option);
  const CURLcode result = ForwardOption(Curl().easySetopt, curl, option, arguments);
  va_end(arguments);
  return result;
}

CURLcode curl_easy_perform(CURL* curl) {
  return Curl().loaded ? Curl().easyPerform(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* curl) {
  if (Curl().loaded) Curl().easyCleanup(curl);
}

// Every kind of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  if (!Curl().loaded) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, info);
  const CURLcode result = Curl().easyGetinfo(curl, info, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
  if (!Curl().loaded) return CURLM_INTERNAL_ERROR;
  va_list arguments;
  va_start(arguments, option);
  const CURLMcode result = ForwardOption(Curl().multiSetopt, multi, option, arguments);
  va_end(arguments);
  return result;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLM* curl_multi_init(void) {
  return Curl().loaded ? Curl().multiInit() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  return Curl().loaded ? Curl().multiAddHandle(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
  return Curl().loaded ? Curl().multiRemoveHandle(multi, easy) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return Curl().loaded ? Curl().multiPerform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int extraCount, int timeoutMs,
                          int* ready) {
  return Curl().loaded ? Curl().multiPoll(multi, extra, extraCount, timeoutMs, ready)
                       : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return Curl().loaded ? Curl().multiInfoRead(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  return Curl().loaded ? Curl().multiCleanup(multi) : CURLM_INTERNAL_ERROR;
}

void curl_easy_reset(CURL* curl) {
  if (Curl().loaded) Curl().easyReset(curl);
}

const char* curl_easy_strerror(CURLcode code) {
  return Curl().loaded ? Curl().easyStrerror(code) : "libcurl could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return Curl().loaded ? Curl().slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (Curl().loaded) Curl().slistFreeAll(list);
}

CURLU* curl_url(void) {
  return Curl().loaded ? Curl().url() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  if (Curl().loaded) Curl().urlCleanup(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  return Curl().loaded ? Curl().urlGet(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  return Curl().loaded ? Curl().urlSet(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void* p) {
  if (Curl().loaded) Curl().free(p);
}

}  // extern "C"
