// The class of the client's one window, by which a later start finds it.
#pragma once

namespace kv::platform::win {

inline constexpr const wchar_t* kWindowClass = L"KelvoraVPNWindow";

}  // namespace kv::platform::win
