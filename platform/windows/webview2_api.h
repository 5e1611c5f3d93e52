// The few WebView2 COM interfaces the window uses, declared from the runtime's
// public reference. A COM call goes through a fixed slot of the interface's
// table, so every interface lists its methods in the documented order up to the
// last one we call; slots we never call are kept as `reserved_*` entries so the
// ones after them land where the runtime put them.
#pragma once

#include <windows.h>
#include <objidl.h>
#include <unknwn.h>

namespace kv::platform::win::wv2 {

// Each add_ method returns one of these, and it is handed back to the matching remove_ method; the
// value only identifies that one registration.
struct EventRegistrationToken {
  __int64 value;
};

// Which requests a resource filter applies to; 0 is every kind.
enum WebResourceContext : int { kWebResourceContextAll = 0 };

// Declared ahead because the handler interfaces below take pointers to them before their tables
// are listed.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebResourceResponse;

// ----- Interfaces we implement (the runtime calls them back) -----

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // Called once when environment creation ends; on a failing errorCode the environment pointer may
  // be null, so the code is checked first.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* environment) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  // Receives the controller made for the parent window; as usual for COM arguments, the handler
  // must AddRef it to keep it past the call.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* controller) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // The id names the injected script, and like other borrowed string arguments it is valid only
  // during the call.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  // Raised for each message the page posts through its web-message channel; sender is the view the
  // message came from.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  // Raised for requests matching a filter from AddWebResourceRequestedFilter; a handler that calls
  // put_Response on args answers the request itself, otherwise the request proceeds normally.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

// IUnknown's own identifier, spelt out so nothing needs the uuid library.
inline constexpr GUID kIidUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// These are the runtime's published handler identifiers. A handler's QueryInterface compares
// against them, so one differing byte makes the handler refuse its own interface.
inline constexpr GUID kIidEnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID kIidControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID kIidAddScriptCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr GUID kIidWebMessageReceivedHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID kIidWebResourceRequestedHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};

// Ties each handler interface to its identifier for QueryInterface.
template <class Interface>
struct InterfaceId;
// The primary template has no definition, so naming an interface without a specialisation here
// fails to compile rather than producing a wrong identifier.
template <>
struct InterfaceId<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> {
  static constexpr const GUID& value = kIidEnvironmentCompletedHandler;
};
template <>
struct InterfaceId<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> {
  static constexpr const GUID& value = kIidControllerCompletedHandler;
};
template <>
struct InterfaceId<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> {
  static constexpr const GUID& value = kIidAddScriptCompletedHandler;
};
template <>
struct InterfaceId<ICoreWebView2WebMessageReceivedEventHandler> {
  static constexpr const GUID& value = kIidWebMessageReceivedHandler;
};
template <>
struct InterfaceId<ICoreWebView2WebResourceRequestedEventHandler> {
  static constexpr const GUID& value = kIidWebResourceRequestedHandler;
};

// ----- Interfaces the runtime implements (we only call them) -----

struct ICoreWebView2Environment : IUnknown {
  // Starts asynchronous creation of a controller hosted in parentWindow. The result arrives
  // through the handler; the return value only says whether the request was accepted.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // Builds a response that a WebResourceRequested handler can pass to put_Response; content may be
  // null for an empty body, and headers are CRLF-separated lines.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int statusCode, LPCWSTR reasonPhrase,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;
};

// Slots follow the documented order: visibility, bounds, zoom, focus, accelerator and
// parent-window members all come before Close, which is why twenty-one placeholders precede it.
struct ICoreWebView2Controller : IUnknown {
  // A reserved slot has no real signature. To call one, give it the documented parameters in place
  // rather than adding a new declaration, which would shift every later slot.
  virtual HRESULT STDMETHODCALLTYPE reserved_get_IsVisible() = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_Bounds() = 0;
  // Takes the view's rectangle in the parent window's client coordinates, passed by value as the
  // documented signature requires.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_ZoomFactor() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_put_ZoomFactor() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_ZoomFactorChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_ZoomFactorChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_SetBoundsAndZoomFactor() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_MoveFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_MoveFocusRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_MoveFocusRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_GotFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_GotFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_LostFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_LostFocus() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_AcceleratorKeyPressed() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_AcceleratorKeyPressed() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_ParentWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_put_ParentWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_NotifyParentWindowPositionChanged() = 0;
  // Shuts the view down and detaches it from the parent window; later calls on this controller or
  // its view fail.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Hands out a referenced pointer that the caller must release, as with every interface
  // out-parameter here.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webView) = 0;
};

// Only two setters are used, so the table stops at put_AreDefaultContextMenusEnabled and later
// settings need not be declared.
struct ICoreWebView2Settings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE reserved_get_IsScriptEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_put_IsScriptEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_IsWebMessageEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_put_IsWebMessageEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_AreDefaultScriptDialogsEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_put_AreDefaultScriptDialogsEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_IsStatusBarEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_put_IsStatusBarEnabled() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_AreDevToolsEnabled() = 0;
  // Switches the developer tools on or off for this view.
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_AreDefaultContextMenusEnabled() = 0;
  // FALSE hides the browser's own right-click menu.
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // The URI of the document that sent the message. String out-parameters here are allocated by the
  // runtime and freed with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_WebMessageAsJson() = 0;
  // Fails when the page posted something other than a string, so a posted object cannot be read
  // through this call.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;
};

// Only the URI is read, and get_Uri is the first slot, so nothing else of the request is declared.
struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
};

// Declares no methods: within these interfaces it is built by CreateWebResourceResponse and passed
// to put_Response, and IUnknown still provides Release.
struct ICoreWebView2WebResourceResponse : IUnknown {};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_Response() = 0;
  // Setting a response here makes the runtime answer the request with it instead of fetching the
  // resource.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
};

// One call and ten event pairs lie between Navigate and AddScriptToExecuteOnDocumentCreated;
// dropping any placeholder would send each later call to the wrong method.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_Source() = 0;
  // Starts loading uri; the returned code only says whether navigation could begin, not whether
  // the page loaded.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_NavigateToString() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_NavigationStarting() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_NavigationStarting() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_ContentLoading() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_ContentLoading() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_SourceChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_SourceChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_HistoryChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_HistoryChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_NavigationCompleted() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_NavigationCompleted() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_FrameNavigationStarting() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_FrameNavigationStarting() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_FrameNavigationCompleted() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_FrameNavigationCompleted() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_ScriptDialogOpening() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_ScriptDialogOpening() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_PermissionRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_PermissionRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_ProcessFailed() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_ProcessFailed() = 0;
  // The script runs in every new document before the document's own scripts; the handler reports
  // its id once it is registered.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_RemoveScriptToExecuteOnDocumentCreated() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_ExecuteScript() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_CapturePreview() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_Reload() = 0;
  // The text must be valid JSON; the page receives the parsed value through its message event.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_PostWebMessageAsString() = 0;
  // The token written here is the only way to unregister the handler later with
  // remove_WebMessageReceived.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_CallDevToolsProtocolMethod() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_BrowserProcessId() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_CanGoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_CanGoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_GetDevToolsProtocolEventReceiver() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_NewWindowRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_NewWindowRequested() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_DocumentTitleChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_DocumentTitleChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_DocumentTitle() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_AddHostObjectToScript() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_RemoveHostObjectFromScript() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_add_ContainsFullScreenElementChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_remove_ContainsFullScreenElementChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE reserved_get_ContainsFullScreenElement() = 0;
  // Fires only for requests that match a filter from AddWebResourceRequestedFilter, so without a
  // filter the handler sees nothing.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
  // uri may use * as a wildcard, and kWebResourceContextAll makes the filter match every kind of
  // resource.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;
};

// The SDK loader's entry point (exported by WebView2Loader.dll), used only when that
// DLL happens to sit beside the executable.
using CreateEnvironmentWithOptionsFn = HRESULT(STDAPICALLTYPE*)(
    LPCWSTR browserExecutableFolder, LPCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// How the runtime was found, as its embedded-browser library wants to be told: an
// Evergreen runtime installed through the updater, or a runtime in a folder of its own
// (the override variable's folder).
enum class RuntimeKind : int { kInstalled = 0, kFixedFolder = 1 };

// The entry point of the runtime's own embedded-browser library
// (EmbeddedBrowserWebView.dll), which the SDK loader calls once it has found the
// runtime. The first argument asks it to join a browser process already running for
// the same data folder.
using CreateEnvironmentInternalFn = HRESULT(STDAPICALLTYPE*)(
    BOOL joinRunningBrowser, RuntimeKind kind, LPCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace kv::platform::win::wv2
