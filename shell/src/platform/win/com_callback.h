// WebView2 reports completions and events through one-method COM interfaces. The SDK's own
// helper for them needs the full WRL, which mingw-w64 lacks; this is the same idea in a few
// lines: a reference-counted object whose Invoke forwards to a C++ callable. mingw-w64 has
// no __uuidof for the SDK's interfaces, so each handler is given its interface's IID.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace ovrin::platform::win {

template <class Interface, class Method>
class ComCallback;

template <class Interface, class... Args>
class ComCallback<Interface, HRESULT (Interface::*)(Args...)> final : public Interface {
 public:
  ComCallback(REFIID iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}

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
  const IID iid_;
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> refs_{0};
};

// callback<ICoreWebView2...Handler>(IID_ICoreWebView2...Handler, [](...) -> HRESULT {...}):
// a handler for a WebView2 call, which takes its own reference.
template <class Interface, class Fn>
Interface* callback(REFIID iid, Fn fn) {
  return new ComCallback<Interface, decltype(&Interface::Invoke)>(iid, std::move(fn));
}

}  // namespace ovrin::platform::win
