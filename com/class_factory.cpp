/*
 * Gives COM a class factory for a CLSID and lets that factory create the objects. GetClassObject
 * looks up the class entry and wraps it in a CClassFactory, whose CreateInstance calls the entry's
 * own function. Living factories and LockServer calls are both reported to Module.
 */
#include "com/class_factory.h"

#include <memory>
#include <new>

#include "com/module.h"

namespace com {

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) noexcept {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    const ClassEntry* entry = FindClass(clsid);
    if (entry == nullptr) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    CClassFactory* factory = nullptr;
    try {
        // The reference count takes over ownership from the unique_ptr. The function is noexcept,
        // so a failed allocation must become an HRESULT here.
        factory = std::make_unique<CClassFactory>(*entry).release();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Held once while it is queried; released, it is gone unless the query
    // took a reference.
    factory->AddRef();
    // On success the count goes 1, 2, then 1 after Release; on a refused interface it goes 1, then
    // 0, which deletes the factory.
    const HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
}

CClassFactory::CClassFactory(const ClassEntry& entry) : entry_(entry) {
    Module::ObjectCreated();
}

CClassFactory::~CClassFactory() {
    Module::ObjectDestroyed();
}

HRESULT CClassFactory::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() {
    return ++references_;
}

ULONG CClassFactory::Release() {
    // Kept in a local because the member no longer exists after the delete.
    const ULONG left = --references_;
    if (left == 0) {
        // The reference count owns the factory.
        delete this;
    }
    return left;
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
    return entry_.createInstance(outer, riid, object);
}

HRESULT CClassFactory::LockServer(BOOL lock) {
    if (lock) {
        Module::Lock();
    } else {
        Module::Unlock();
    }
    return S_OK;
}

}  // namespace com
