// Stand-ins for the WebView2 runtime's COM objects, shared by the window tests and the
// stand-in runtime library they load: each keeps what the window asked of it, so a
// test can check the window's side of every call.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../../platform/windows/webview2_api.h"

namespace kv::platform::test {

namespace wv2 = win::wv2;

// Expands to an override that returns E_NOTIMPL, filling a vtable slot the window is not expected
// to call while keeping the interface layout complete.
#define KV_NOT_USED(name) \
  HRESULT STDMETHODCALLTYPE name() override { return E_NOTIMPL; }

// The stand-ins live on the test's stack and outlive the window, so reference
// counts are not needed for them.
template <class Interface>
struct Unowned : Interface {
  // QueryInterface always fails with a null output. AddRef and Release return fixed numbers and
  // never delete, because the test owns these objects.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// Allocates with CoTaskMemAlloc because callers of these get_ methods free the string with
// CoTaskMemFree. One extra wchar_t holds the terminator, so "abc" takes 4.
inline LPWSTR taskCopy(std::wstring_view text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  text.copy(copy, text.size());
  copy[text.size()] = L'\0';
  return copy;
}

// The only fake created with new. Its count starts at 1 and it deletes itself when Release brings
// the count to 0, so whoever receives it from CreateWebResourceResponse owns that first reference.
struct FakeResponse final : wv2::ICoreWebView2WebResourceResponse {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references;
    if (left == 0) delete this;
    return left;
  }
  ULONG references = 1;
};

// Only the two setters the window calls record anything. Both flags start TRUE, so a test can see
// whether the window turned them off.
struct FakeSettings final : Unowned<wv2::ICoreWebView2Settings> {
  KV_NOT_USED(reserved_get_IsScriptEnabled)
  KV_NOT_USED(reserved_put_IsScriptEnabled)
  KV_NOT_USED(reserved_get_IsWebMessageEnabled)
  KV_NOT_USED(reserved_put_IsWebMessageEnabled)
  KV_NOT_USED(reserved_get_AreDefaultScriptDialogsEnabled)
  KV_NOT_USED(reserved_put_AreDefaultScriptDialogsEnabled)
  KV_NOT_USED(reserved_get_IsStatusBarEnabled)
  KV_NOT_USED(reserved_put_IsStatusBarEnabled)
  KV_NOT_USED(reserved_get_AreDevToolsEnabled)
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
    devTools = enabled;
    return S_OK;
  }
  KV_NOT_USED(reserved_get_AreDefaultContextMenusEnabled)
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override {
    contextMenus = enabled;
    return S_OK;
  }

  BOOL devTools = TRUE;
  BOOL contextMenus = TRUE;
};

struct FakeWebView final : Unowned<wv2::ICoreWebView2> {
  // Hands out the embedded settings without AddRef, which matches Unowned's fixed counts.
  HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** out) override {
    *out = &settings;
    return S_OK;
  }
  KV_NOT_USED(reserved_get_Source)
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // Every Navigate call is recorded in order, so tests can check both the URI and how many times
    // it was called.
    navigations.emplace_back(uri);
    return S_OK;
  }
  KV_NOT_USED(reserved_NavigateToString)
  KV_NOT_USED(reserved_add_NavigationStarting)
  KV_NOT_USED(reserved_remove_NavigationStarting)
  KV_NOT_USED(reserved_add_ContentLoading)
  KV_NOT_USED(reserved_remove_ContentLoading)
  KV_NOT_USED(reserved_add_SourceChanged)
  KV_NOT_USED(reserved_remove_SourceChanged)
  KV_NOT_USED(reserved_add_HistoryChanged)
  KV_NOT_USED(reserved_remove_HistoryChanged)
  KV_NOT_USED(reserved_add_NavigationCompleted)
  KV_NOT_USED(reserved_remove_NavigationCompleted)
  KV_NOT_USED(reserved_add_FrameNavigationStarting)
  KV_NOT_USED(reserved_remove_FrameNavigationStarting)
  KV_NOT_USED(reserved_add_FrameNavigationCompleted)
  KV_NOT_USED(reserved_remove_FrameNavigationCompleted)
  KV_NOT_USED(reserved_add_ScriptDialogOpening)
  KV_NOT_USED(reserved_remove_ScriptDialogOpening)
  KV_NOT_USED(reserved_add_PermissionRequested)
  KV_NOT_USED(reserved_remove_PermissionRequested)
  KV_NOT_USED(reserved_add_ProcessFailed)
  KV_NOT_USED(reserved_remove_ProcessFailed)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // The script is recorded and its completion handler is kept with an extra reference until
    // finishScripts, so the test decides when registration completes.
    scripts.emplace_back(script);
    handler->AddRef();
    scriptsAdded.push_back(handler);
    return S_OK;
  }
  KV_NOT_USED(reserved_RemoveScriptToExecuteOnDocumentCreated)
  KV_NOT_USED(reserved_ExecuteScript)
  KV_NOT_USED(reserved_CapturePreview)
  KV_NOT_USED(reserved_Reload)
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    posted.emplace_back(json);
    return S_OK;
  }
  KV_NOT_USED(reserved_PostWebMessageAsString)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                   wv2::EventRegistrationToken* token) override {
    handler->AddRef();
    messages = handler;
    // The fixed token 7 is what remove_WebMessageReceived checks, so only the registration made
    // here is released.
    token->value = 7;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(wv2::EventRegistrationToken token) override {
    // std::exchange clears the member before Release, so a second remove with the same token does
    // nothing.
    if (token.value == 7 && messages != nullptr) std::exchange(messages, nullptr)->Release();
    return S_OK;
  }
  KV_NOT_USED(reserved_CallDevToolsProtocolMethod)
  KV_NOT_USED(reserved_get_BrowserProcessId)
  KV_NOT_USED(reserved_get_CanGoBack)
  KV_NOT_USED(reserved_get_CanGoForward)
  KV_NOT_USED(reserved_GoBack)
  KV_NOT_USED(reserved_GoForward)
  KV_NOT_USED(reserved_GetDevToolsProtocolEventReceiver)
  KV_NOT_USED(reserved_Stop)
  KV_NOT_USED(reserved_add_NewWindowRequested)
  KV_NOT_USED(reserved_remove_NewWindowRequested)
  KV_NOT_USED(reserved_add_DocumentTitleChanged)
  KV_NOT_USED(reserved_remove_DocumentTitleChanged)
  KV_NOT_USED(reserved_get_DocumentTitle)
  KV_NOT_USED(reserved_AddHostObjectToScript)
  KV_NOT_USED(reserved_RemoveHostObjectFromScript)
  KV_NOT_USED(reserved_OpenDevToolsWindow)
  KV_NOT_USED(reserved_add_ContainsFullScreenElementChanged)
  KV_NOT_USED(reserved_remove_ContainsFullScreenElementChanged)
  KV_NOT_USED(reserved_get_ContainsFullScreenElement)
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(wv2::ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                     wv2::EventRegistrationToken* token) override {
    handler->AddRef();
    resources = handler;
    // Fixed token 9 marks the resource handler, checked the same way by
    // remove_WebResourceRequested.
    token->value = 9;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(wv2::EventRegistrationToken token) override {
    if (token.value == 9 && resources != nullptr) std::exchange(resources, nullptr)->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, wv2::WebResourceContext context) override {
    // Filters and their contexts go into parallel vectors: entry i of each belongs to the same
    // call.
    filters.emplace_back(uri);
    filterContexts.push_back(context);
    return S_OK;
  }

  // Lets the test answer the script registrations when it chooses.
  void finishScripts() {
    // The list is emptied before any handler runs, so scripts registered during Invoke wait for a
    // later call. Each handler's held reference is released after its Invoke.
    for (auto* handler : std::exchange(scriptsAdded, {})) {
      handler->Invoke(S_OK, L"script");
      handler->Release();
    }
  }

  FakeSettings settings;
  std::vector<std::wstring> navigations;
  std::vector<std::wstring> scripts;
  std::vector<wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*> scriptsAdded;
  std::vector<std::wstring> posted;
  std::vector<std::wstring> filters;
  std::vector<wv2::WebResourceContext> filterContexts;
  // The handlers currently registered, each holding one reference taken in its add_ method; null
  // when none is registered.
  wv2::ICoreWebView2WebMessageReceivedEventHandler* messages = nullptr;
  wv2::ICoreWebView2WebResourceRequestedEventHandler* resources = nullptr;
};

struct FakeController final : Unowned<wv2::ICoreWebView2Controller> {
  KV_NOT_USED(reserved_get_IsVisible)
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    visible = value;
    return S_OK;
  }
  KV_NOT_USED(reserved_get_Bounds)
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override {
    bounds = value;
    return S_OK;
  }
  KV_NOT_USED(reserved_get_ZoomFactor)
  KV_NOT_USED(reserved_put_ZoomFactor)
  KV_NOT_USED(reserved_add_ZoomFactorChanged)
  KV_NOT_USED(reserved_remove_ZoomFactorChanged)
  KV_NOT_USED(reserved_SetBoundsAndZoomFactor)
  KV_NOT_USED(reserved_MoveFocus)
  KV_NOT_USED(reserved_add_MoveFocusRequested)
  KV_NOT_USED(reserved_remove_MoveFocusRequested)
  KV_NOT_USED(reserved_add_GotFocus)
  KV_NOT_USED(reserved_remove_GotFocus)
  KV_NOT_USED(reserved_add_LostFocus)
  KV_NOT_USED(reserved_remove_LostFocus)
  KV_NOT_USED(reserved_add_AcceleratorKeyPressed)
  KV_NOT_USED(reserved_remove_AcceleratorKeyPressed)
  KV_NOT_USED(reserved_get_ParentWindow)
  KV_NOT_USED(reserved_put_ParentWindow)
  KV_NOT_USED(reserved_NotifyParentWindowPositionChanged)
  HRESULT STDMETHODCALLTYPE Close() override {
    // Close only records the call, so tests can check that the window closes its controller.
    closed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** out) override {
    *out = &view;
    return S_OK;
  }

  FakeWebView view;
  RECT bounds{};
  // Starts TRUE so a test can tell whether the window hid the controller.
  BOOL visible = TRUE;
  bool closed = false;
};

struct FakeEnvironment final : Unowned<wv2::ICoreWebView2Environment> {
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    parent = parentWindow;
    // The completion handler runs before this method returns. When a test sets controllerResult to
    // a failure, the handler gets that result and a null controller.
    handler->Invoke(controllerResult, SUCCEEDED(controllerResult) ? &controller : nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR, LPCWSTR headers,
                                                      wv2::ICoreWebView2WebResourceResponse** response) override {
    // Keeps the last status and headers (empty when null), then reads the whole body stream in
    // 4096-byte pieces until Read fails or returns zero bytes.
    lastStatus = statusCode;
    lastHeaders = headers != nullptr ? headers : L"";
    lastBody.clear();
    if (content != nullptr) {
      char buffer[4096];
      ULONG read = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof(buffer), &read)) && read > 0) lastBody.append(buffer, read);
    }
    *response = new FakeResponse();
    return S_OK;
  }

  FakeController controller;
  HRESULT controllerResult = S_OK;
  HWND parent = nullptr;
  int lastStatus = 0;
  std::wstring lastHeaders;
  std::string lastBody;
};

// The runtime's side of environment creation: what the stand-in runtime library's
// entry point does, and what the window tests look at afterwards.
struct FakeRuntime {
  HRESULT start(BOOL joinRunningBrowser, wv2::RuntimeKind runtimeKind, LPCWSTR folder,
                wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // The call count and every argument are recorded before the failure check, so tests can
    // inspect them even when startResult makes start fail without invoking the handler.
    ++starts;
    joined = joinRunningBrowser;
    kind = runtimeKind;
    userDataFolder = folder != nullptr ? folder : L"";
    if (FAILED(startResult)) return startResult;
    // On success the handler runs at once with environmentResult, and receives the environment
    // only when that result succeeds.
    handler->Invoke(environmentResult, SUCCEEDED(environmentResult) ? &environment : nullptr);
    return S_OK;
  }
  // Shortcut to the view inside the environment's controller, which most window tests inspect.
  FakeWebView& view() { return environment.controller.view; }

  FakeEnvironment environment;
  HRESULT startResult = S_OK;
  HRESULT environmentResult = S_OK;
  int starts = 0;
  BOOL joined = FALSE;
  wv2::RuntimeKind kind = wv2::RuntimeKind::kFixedFolder;
  std::wstring userDataFolder;
};

struct FakeMessage final : Unowned<wv2::ICoreWebView2WebMessageReceivedEventArgs> {
  // Message arguments holding a source and a text; each getter hands back a new CoTaskMem copy
  // through taskCopy.
  FakeMessage(std::wstring from, std::wstring text) : source(std::move(from)), message(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    *out = taskCopy(source);
    return S_OK;
  }
  KV_NOT_USED(reserved_get_WebMessageAsJson)
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    *out = taskCopy(message);
    return S_OK;
  }
  std::wstring source;
  std::wstring message;
};

struct FakeRequest final : Unowned<wv2::ICoreWebView2WebResourceRequest> {
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = taskCopy(uri);
    return S_OK;
  }
  std::wstring uri;
};

struct FakeResourceArgs final : Unowned<wv2::ICoreWebView2WebResourceRequestedEventArgs> {
  HRESULT STDMETHODCALLTYPE get_Request(wv2::ICoreWebView2WebResourceRequest** out) override {
    *out = &request;
    return S_OK;
  }
  KV_NOT_USED(reserved_get_Response)
  HRESULT STDMETHODCALLTYPE put_Response(wv2::ICoreWebView2WebResourceResponse* response) override {
    // Records only whether a non-null response was set; the response object itself is not kept.
    answered = response != nullptr;
    return S_OK;
  }
  FakeRequest request;
  bool answered = false;
};

}  // namespace kv::platform::test
