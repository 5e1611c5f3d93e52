// A stand-in for the WebView2 runtime's own embedded-browser library: it exports the
// entry point the real one exports and answers with the stand-in environment, so the
// window's runtime discovery and everything after it run as on a real machine.
#include "../fake_webview2.h"

namespace {

// One per load of the library: a test that frees it starts the next one afresh.
kv::platform::test::FakeRuntime& standIn() {
  static kv::platform::test::FakeRuntime runtime;
  return runtime;
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    BOOL joinRunningBrowser, kv::platform::win::wv2::RuntimeKind kind, LPCWSTR userDataFolder,
    IUnknown* /*environmentOptions*/,
    kv::platform::win::wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  return standIn().start(joinRunningBrowser, kind, userDataFolder, handler);
}

// What the tests look at and set up; not part of the real library.
__declspec(dllexport) kv::platform::test::FakeRuntime* kvStandInRuntime() { return &standIn(); }

}  // extern "C"
