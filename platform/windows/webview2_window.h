// The WebView2 window with its runtime entry point passed in: createWindow finds
// the entry point in the runtime's loader, tests pass a stand-in runtime.
#pragma once

#include <functional>
#include <memory>

#include "platform/result.h"
#include "platform/window.h"
#include "webview2_api.h"

namespace kv::platform::win {

// Starts creating the runtime's environment, as the loader's entry point does.
using CreateEnvironment = std::function<HRESULT(LPCWSTR browserExecutableFolder, LPCWSTR userDataFolder,
                                                IUnknown* environmentOptions,
                                                wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>;

Result<std::unique_ptr<WindowHost>> createWebView2Window(const WindowOptions& options,
                                                         CreateEnvironment createEnvironment);

}  // namespace kv::platform::win
