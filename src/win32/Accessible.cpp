/*
 * Answers screen readers that ask a window for its accessible object through WM_GETOBJECT. A
 * window that draws its own parts stores a source as a window property; the client object made for
 * it looks that source up again at each question about a child and builds the answer from the item
 * it returns. A standard control is subclassed instead, and its object differs from Windows' own
 * only in the name. Both kinds of object wrap Windows' standard object and live by COM reference
 * counts, so a client may hold one longer than the window exists.
 */
#include "Accessible.h"

#include <commctrl.h>
// IID_IAccessible of MinGW's oleacc library is no GUID but an import stub: __uuidof(IAccessible) is.
#include <oleacc.h>

#include <memory>
#include <utility>

namespace {

// The key under which a window carries its source; attaching, detaching and looking up must all
// use the same string.
constexpr wchar_t SourceProperty[] = L"DuploraAccessibleSource";

// Allocates a new string that the receiver of the out parameter frees, as COM has it. The length
// is passed along, so the copy does not depend on a terminating null.
BSTR toBstr(const std::wstring &text)
{
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// A child id: VT_I4, or VT_EMPTY read as the window itself (some clients pass it).
bool childOf(const VARIANT &child, long &id)
{
    if (child.vt == VT_EMPTY) {
        id = CHILDID_SELF;
        return true;
    }
    // Any other variant type is refused and id stays unwritten, so callers must test the result
    // before they read id.
    if (child.vt != VT_I4)
        return false;
    id = child.lVal;
    return true;
}

// VariantInit comes first because a VARIANT on the stack starts with random contents; after it
// only the type and the number need setting.
VARIANT i4(long value)
{
    VARIANT result;
    VariantInit(&result);
    result.vt = VT_I4;
    result.lVal = value;
    return result;
}

// The methods of IDispatch that MSAA clients never call on these objects.
template <class Base>
class NoDispatch : public Base {
public:
    // Zero says that there is no type information, which agrees with GetTypeInfo refusing below.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **info) override
    {
        *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *,
                                     UINT *) override
    {
        return E_NOTIMPL;
    }
};

// A reference-counted IAccessible that hands what it does not answer itself
// to Windows' standard object for the same window.
class Accessible : public NoDispatch<IAccessible> {
public:
    // Takes over the caller's reference to the standard object without adding one; the destructor
    // gives it back. The forwarding methods use the pointer unchecked, so it must not be null,
    // which both places that create these objects test beforehand.
    explicit Accessible(IAccessible *standard) : standard_(standard) {}
    // Virtual because Release deletes through this class while the object is one of the derived
    // ones.
    virtual ~Accessible()
    {
        if (standard_)
            standard_->Release();
    }
    Accessible(const Accessible &) = delete;
    Accessible &operator=(const Accessible &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        // All three interfaces lie on one line of inheritance, so a single pointer serves for each
        // of them. The reference added here belongs to the caller.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(IAccessible)) {
            *object = static_cast<IAccessible *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local variable because the member is gone once the object has
        // deleted itself.
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch **parent) override { return standard_->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long *count) override { return standard_->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch **object) override
    {
        return standard_->get_accChild(child, object);
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR *name) override
    {
        return standard_->get_accName(child, name);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR *value) override
    {
        return standard_->get_accValue(child, value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR *description) override
    {
        return standard_->get_accDescription(child, description);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT *role) override
    {
        return standard_->get_accRole(child, role);
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT *state) override
    {
        return standard_->get_accState(child, state);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR *help) override
    {
        return standard_->get_accHelp(child, help);
    }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR *file, VARIANT child, long *topic) override
    {
        return standard_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR *shortcut) override
    {
        return standard_->get_accKeyboardShortcut(child, shortcut);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT *child) override { return standard_->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT *children) override
    {
        return standard_->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR *action) override
    {
        return standard_->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override
    {
        return standard_->accSelect(flags, child);
    }
    HRESULT STDMETHODCALLTYPE accLocation(long *left, long *top, long *width, long *height, VARIANT child) override
    {
        return standard_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT *end) override
    {
        return standard_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT *child) override
    {
        return standard_->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override
    {
        return standard_->accDoDefaultAction(child);
    }
    // Clients cannot rename or change anything through these objects: both setters are refused
    // here and not passed on to the standard object.
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

protected:
    IAccessible *standard_;

private:
    // Starts at 1 for the creator, who must call Release once the object has been handed over.
    LONG references_ = 1;
};

// Returns a reference that the caller owns, or nullptr when Windows cannot create the object.
IAccessible *standardObject(HWND window, LONG id)
{
    IAccessible *standard = nullptr;
    if (FAILED(CreateStdAccessibleObject(window, id, __uuidof(IAccessible), reinterpret_cast<void **>(&standard))))
        return nullptr;
    return standard;
}

// A standard control under another name.
class NamedAccessible final : public Accessible {
public:
    // Overrides the name alone; role, state, value and place still come from the standard object,
    // so an edit field keeps reporting its text.
    NamedAccessible(IAccessible *standard, std::wstring name) : Accessible(standard), name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR *name) override
    {
        long id = 0;
        // Only the control itself gets the new name. A child id above 0, or a variant that childOf
        // refuses, goes to the standard object.
        if (childOf(child, id) && id == CHILDID_SELF) {
            *name = toBstr(name_);
            return S_OK;
        }
        return Accessible::get_accName(child, name);
    }

private:
    std::wstring name_;
};

// The client area of a window that draws its parts itself: its children are
// the source's items, simple elements without objects of their own.
class ClientAccessible final : public Accessible {
public:
    // Keeps the window handle and not the source, because the source may be detached while a
    // client still holds this object.
    ClientAccessible(HWND window, IAccessible *standard) : Accessible(standard), window_(window) {}

    HRESULT STDMETHODCALLTYPE get_accChildCount(long *count) override
    {
        // Without a source the answer is an error and not a count of 0, so a client can tell a
        // detached window from an empty one.
        const AccessibleSource *s = source();
        if (!s)
            return RPC_E_DISCONNECTED;
        *count = s->accessibleCount();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch **object) override
    {
        *object = nullptr;
        long id = 0;
        if (!childOf(child, id))
            return E_INVALIDARG;
        if (id == CHILDID_SELF)
            return Accessible::get_accChild(child, object);
        // S_FALSE with a null object tells the client that the child exists but has no object of
        // its own: it must go on asking this object with the child's id.
        return item(id) ? S_FALSE : E_INVALIDARG; // a simple element
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR *name) override
    {
        return answer(child, name, &Accessible::get_accName, [](const AccessibleItem &i) { return i.name; });
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR *value) override
    {
        return answer(child, value, &Accessible::get_accValue, [](const AccessibleItem &i) { return i.value; });
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR *action) override
    {
        // Only buttons and links name an action. For other roles the text is empty, which answer()
        // turns into S_FALSE.
        return answer(child, action, &Accessible::get_accDefaultAction, [](const AccessibleItem &i) {
            return i.role == ROLE_SYSTEM_PUSHBUTTON || i.role == ROLE_SYSTEM_LINK ? std::wstring(L"Drücken")
                                                                                   : std::wstring();
        });
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT *role) override
    {
        long id = 0;
        if (!childOf(child, id))
            return E_INVALIDARG;
        if (id == CHILDID_SELF)
            return Accessible::get_accRole(child, role);
        // Role and state are read from a freshly fetched item, so they show the window as it is at
        // the moment of the question.
        const auto found = item(id);
        if (!found)
            return E_INVALIDARG;
        *role = i4(found->role);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT *state) override
    {
        long id = 0;
        if (!childOf(child, id))
            return E_INVALIDARG;
        if (id == CHILDID_SELF)
            return Accessible::get_accState(child, state);
        const auto found = item(id);
        if (!found)
            return E_INVALIDARG;
        *state = i4(found->state);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT *child) override
    {
        // Leaves the result as VT_EMPTY, which is what the client finds when the window does not
        // have the keyboard and S_FALSE is returned.
        VariantInit(child);
        const AccessibleSource *s = source();
        if (!s)
            return RPC_E_DISCONNECTED;
        // A focus of 0 passes the test below and is returned as it is, since CHILDID_SELF is 0
        // too.
        const int focus = s->accessibleFocus();
        if (focus < 0)
            return S_FALSE;
        *child = i4(focus);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accLocation(long *left, long *top, long *width, long *height, VARIANT child) override
    {
        long id = 0;
        if (!childOf(child, id))
            return E_INVALIDARG;
        if (id == CHILDID_SELF)
            return Accessible::accLocation(left, top, width, height, child);
        const auto found = item(id);
        if (!found)
            return E_INVALIDARG;
        // The item's rectangle is in client pixels, while MSAA expects screen coordinates with a
        // width and a height. With the client area's corner at (300, 200), an item from (10, 20)
        // to (110, 50) is reported as left 310, top 220, width 100, height 30.
        POINT corner{found->rect.left, found->rect.top};
        ClientToScreen(window_, &corner);
        *left = corner.x;
        *top = corner.y;
        *width = found->rect.right - found->rect.left;
        *height = found->rect.bottom - found->rect.top;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT *end) override
    {
        VariantInit(end);
        long id = 0;
        const AccessibleSource *s = source();
        if (!s)
            return RPC_E_DISCONNECTED;
        if (!childOf(start, id))
            return E_INVALIDARG;
        const int count = s->accessibleCount();
        // Stays 0 for directions that a child does not handle, such as up or down, so the range
        // test below answers them with S_FALSE.
        long next = 0;
        if (id == CHILDID_SELF && direction == NAVDIR_FIRSTCHILD)
            next = 1;
        else if (id == CHILDID_SELF && direction == NAVDIR_LASTCHILD)
            next = count;
        else if (id == CHILDID_SELF)
            return Accessible::accNavigate(direction, start, end);
        else if (direction == NAVDIR_NEXT)
            next = id + 1;
        else if (direction == NAVDIR_PREVIOUS)
            next = id - 1;
        // Catches both ends and the empty window. With 5 children, next from 5 gives 6 and
        // previous from 1 gives 0; with none, the first child would be 1 and the last 0. Each ends
        // as S_FALSE with an empty result.
        if (next < 1 || next > count)
            return S_FALSE;
        *end = i4(next);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT *child) override
    {
        VariantInit(child);
        const AccessibleSource *s = source();
        if (!s)
            return RPC_E_DISCONNECTED;
        // The client passes screen coordinates, but the client rectangle and the source both work
        // in client pixels, so the point is converted before either sees it.
        POINT at{x, y};
        ScreenToClient(window_, &at);
        RECT client;
        GetClientRect(window_, &client);
        // Points outside the client area are left to the standard object. Inside it, a source's
        // answer of 0 for no child reads as CHILDID_SELF, the window itself.
        if (!PtInRect(&client, at))
            return Accessible::accHitTest(x, y, child);
        *child = i4(s->accessibleChildAt(at));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override
    {
        long id = 0;
        if (!childOf(child, id))
            return E_INVALIDARG;
        if (id == CHILDID_SELF)
            return Accessible::accDoDefaultAction(child);
        AccessibleSource *s = source();
        // The id is checked against the present count, because the number of children may have
        // changed since the client learned it.
        if (!s || !item(id))
            return E_INVALIDARG;
        // Runs the press within this call, so the client gets its answer only after the source's
        // handler has returned.
        s->accessiblePress(static_cast<int>(id));
        return S_OK;
    }

private:
    AccessibleSource *source() const
    {
        // GetPropW yields nullptr after detachAccessible, and a destroyed window fails the first
        // test. Callers must therefore expect nullptr at any call and should not keep the pointer.
        return IsWindow(window_) ? static_cast<AccessibleSource *>(GetPropW(window_, SourceProperty)) : nullptr;
    }
    // Returns a copy of the child's data, or nullptr both for an id outside 1 to the count and for
    // a missing source. Callers answer E_INVALIDARG in either case.
    std::unique_ptr<AccessibleItem> item(long id) const
    {
        const AccessibleSource *s = source();
        if (!s || id < 1 || id > s->accessibleCount())
            return nullptr;
        return std::make_unique<AccessibleItem>(s->accessibleItem(static_cast<int>(id)));
    }
    // The common path of the text questions: it clears the result, checks the child id, fetches
    // the item and lets the text function pick or make the string.
    template <class Text>
    HRESULT answer(VARIANT child, BSTR *out, HRESULT (STDMETHODCALLTYPE Accessible::*own)(VARIANT, BSTR *),
                   Text text)
    {
        *out = nullptr;
        long id = 0;
        if (!childOf(child, id))
            return E_INVALIDARG;
        if (id == CHILDID_SELF)
            return (this->*own)(child, out);
        const auto found = item(id);
        if (!found)
            return E_INVALIDARG;
        const std::wstring value = text(*found);
        // An empty text is reported as S_FALSE with a null string, which in MSAA means that the
        // child has no such property.
        if (value.empty())
            return S_FALSE;
        *out = toBstr(value);
        return S_OK;
    }

    HWND window_;
};

// The subclass procedure of a named control. Its data is a string on the heap that belongs to the
// subclass from nameControl until WM_NCDESTROY.
LRESULT CALLBACK namedControlProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR data)
{
    const auto *name = reinterpret_cast<const std::wstring *>(data);
    // Object ids are negative 32-bit numbers. The cast drops the upper half of a 64-bit lParam, so
    // the comparison holds however that half was filled.
    if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT) {
        // If no standard object can be made, the message falls through to the control's own
        // handling, and the control keeps its usual name.
        if (IAccessible *standard = standardObject(control, OBJID_CLIENT)) {
            auto *object = new NamedAccessible(standard, *name);
            const LRESULT result = LresultFromObject(__uuidof(IAccessible), wParam, object);
            // Gives up the creator's reference; what the client needs is held through the result
            // of LresultFromObject.
            object->Release();
            return result;
        }
    }
    // The last message a window gets, hence the place to free the name. The subclass is removed
    // first, so that this procedure cannot run again with a dangling pointer; the message still
    // goes on down the chain below.
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(control, &namedControlProc, 0);
        delete name;
    }
    return DefSubclassProc(control, message, wParam, lParam);
}

} // namespace

void attachAccessible(HWND window, AccessibleSource *source)
{
    // Stores the bare pointer: the window does not own the source, so it must be detached before
    // the source is destroyed.
    SetPropW(window, SourceProperty, source);
}

void detachAccessible(HWND window)
{
    // From here on, the lookup in objects that clients still hold finds no source.
    RemovePropW(window, SourceProperty);
}

// Its result must be returned from the window procedure as it stands. 0 means that no object could
// be made.
LRESULT accessibleClientObject(HWND window, WPARAM wParam)
{
    IAccessible *standard = standardObject(window, OBJID_CLIENT);
    if (!standard)
        return 0;
    auto *object = new ClientAccessible(window, standard);
    const LRESULT result = LresultFromObject(__uuidof(IAccessible), wParam, object);
    object->Release();
    return result;
}

void nameControl(HWND control, std::wstring name)
{
    // Holds the string until the subclass is in place. On success the subclass procedure becomes
    // its owner; on failure it is freed here and the control stays unnamed.
    auto owned = std::make_unique<std::wstring>(std::move(name));
    if (SetWindowSubclass(control, &namedControlProc, 0, reinterpret_cast<DWORD_PTR>(owned.get())))
        owned.release();
}
