// WebView2 reports completions and events through one-method COM interfaces. Microsoft's
// samples make them with WRL's Callback<>, which mingw-w64's <wrl/> does not ship (it has
// ComPtr only), so this is that helper in a few lines: an object whose Invoke forwards to a
// C++ callable, created with one reference that the returned ComPtr owns. mingw-w64 has no
// __uuidof for the SDK's interfaces, so each handler is given its interface's IID.
#pragma once

#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <utility>

namespace ovrin::platform::win {

using Microsoft::WRL::ComPtr;

template <class Interface, class Fn, class Method>
class ComCallback;

template <class Interface, class Fn, class... Args>
class ComCallback<Interface, Fn, HRESULT (Interface::*)(Args...)> final : public Interface {
 public:
  ComCallback(REFIID iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}
  ComCallback(const ComCallback&) = delete;
  ComCallback& operator=(const ComCallback&) = delete;

  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, iid_) || IsEqualIID(iid, IID_IUnknown)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  ~ComCallback() = default;

  const IID iid_;
  Fn fn_;
  std::atomic<ULONG> refs_{1};  // the creator's reference, handed to the ComPtr
};

// callback<ICoreWebView2...Handler>(IID_ICoreWebView2...Handler, [](...) -> HRESULT {...}):
// a handler for a WebView2 call, owned by the returned ComPtr; the runtime takes its own
// reference for as long as it keeps the handler.
template <class Interface, class Fn>
ComPtr<Interface> callback(REFIID iid, Fn fn) {
  ComPtr<Interface> handler;
  handler.Attach(new ComCallback<Interface, Fn, decltype(&Interface::Invoke)>(iid, std::move(fn)));
  return handler;
}

// object's interface iid, or null when it does not offer it.
template <class T>
ComPtr<T> query(IUnknown* object, REFIID iid) {
  ComPtr<T> result;
  if (!object || FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(result.GetAddressOf())))) return nullptr;
  return result;
}

}  // namespace ovrin::platform::win
