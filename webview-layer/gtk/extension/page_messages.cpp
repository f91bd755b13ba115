// The web-process side of page messages: tells every message of a page apart by the page that
// posted it.
//
// WebKitGTK builds a popup (a view returned from "create") with its opener's page configuration,
// the opener's user content manager included. Handlers registered on that manager are the same
// in the tab and in its popups, and their messages carry no page identity. So no handler is
// registered there. Instead, for each page whose kind the program announced ("tab" or "popup"),
// this extension puts into our isolated script world only:
//   window.webkit.messageHandlers.tovelin (tabs) or .tovelinpopup (popups), whose postMessage
//   sends the text with webkit_web_page_send_message_to_view, so it arrives on that exact
//   WebKitWebView's "user-message-received" with the frame's main-frame flag and its document's origin;
//   window.__tovelinPage, the page's kind, by which the program's scripts of the other kind
//   (the shared manager holds both) stand aside.
// The page's own world gets only the kind (no way to post): page-world scripts of the program
// gate on it at document start, before any script of the page runs, and it cannot be changed.
// A page whose kind is not known gets only a one-shot window.__tovelinClaim in each world (see
// claim()): the first script of a tab's content manager claims "tab" with it. Application views
// have no such script and so get no kind.
//
// The isolated world also gets window.__tovelinLoad(name): it runs the program's script of that
// name for the page's kind in the calling frame's isolated world, at once, and answers whether it
// ran. Large scripts most frames never need (the context menu, the print relay) are loaded so by
// a small script of ours on first use, instead of being parsed in every frame of every page. Only
// scripts the program named can run; the page's own world has no such function.
//
// The isolated world also gets window.__tovelinRenderer(): the WebGL renderer's name the program
// learnt from one page's display report, or null before that. Other pages report it instead of
// each starting the graphics stack in their process to ask WebGL.
//
// The program announces kinds by page id: all known ones in the initialization data of each new
// web process ("(a{ts}a(sss)s)", with the named scripts as (kind, name, source) and the renderer's
// name, "" while unknown), later ones in a "tovelin-page-kind" message ("(ts)", an empty kind
// forgets); a "tovelin-named-scripts" message ("a(sss)") replaces the named scripts and a
// "tovelin-renderer" message ("s") gives the renderer's name. The popup's announcement is sent from "create", before the engine answers it, so
// it is here before the popup's first document.
#include <webkit/webkit-web-process-extension.h>

#include <map>
#include <string>
#include <utility>

namespace {

constexpr char const* WORLD = "tovelin";
constexpr char const* KIND_MESSAGE = "tovelin-page-kind";
constexpr char const* PAGE_MESSAGE = "tovelin-page-message";
constexpr char const* SCRIPTS_MESSAGE = "tovelin-named-scripts";
constexpr char const* RENDERER_MESSAGE = "tovelin-renderer";

// One web process loads the extension once: its state is that process's, set at initialization.
WebKitWebProcessExtension* EXTENSION = nullptr;
WebKitScriptWorld* ISOLATED = nullptr;
std::map<guint64, std::string>* KINDS = nullptr;
// (page kind, name) -> source
std::map<std::pair<std::string, std::string>, std::string>* SCRIPTS = nullptr;
std::string* RENDERER = nullptr; // empty while unknown

void set_scripts(GVariant* list)
{
    SCRIPTS->clear();
    GVariantIter iter;
    g_variant_iter_init(&iter, list);
    char const* kind = nullptr;
    char const* name = nullptr;
    char const* source = nullptr;
    while (g_variant_iter_next(&iter, "(&s&s&s)", &kind, &name, &source))
        (*SCRIPTS)[{ kind, name }] = source;
}

void set_kind(guint64 page, char const* kind)
{
    if (!kind || !*kind)
        KINDS->erase(page);
    else
        (*KINDS)[page] = kind;
}

struct Poster {
    guint64 page;
    bool main_frame;
};

// The origin of the calling frame's document, read in the calling (isolated) world, where the
// page's scripts cannot reach; "null" for an opaque origin, empty when it cannot be read. It is
// the document's own origin (self.origin), not its address's (location.origin): a sandboxed frame
// or a page served with a sandbox policy has its site's address but an opaque origin.
std::string calling_origin()
{
    JSCContext* context = jsc_context_get_current();
    if (!context)
        return {};
    JSCValue* value = jsc_context_evaluate(context, "self.origin", -1);
    std::string origin;
    if (jsc_context_get_exception(context))
        jsc_context_clear_exception(context);
    else if (value && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        origin = text ? text : "";
        g_free(text);
    }
    if (value)
        g_object_unref(value);
    return origin;
}

// postMessage of the handler object: the text goes to the view of the page that posted it, with
// the frame's main-frame flag and its document's origin.
void post(char const* text, gpointer data)
{
    auto const* poster = static_cast<Poster const*>(data);
    WebKitWebPage* page = webkit_web_process_extension_get_page(EXTENSION, poster->page);
    if (!page || !text)
        return;
    auto origin = calling_origin();
    webkit_web_page_send_message_to_view(page,
        webkit_user_message_new(PAGE_MESSAGE, g_variant_new("(bss)", static_cast<gboolean>(poster->main_frame), origin.c_str(), text)), nullptr,
        nullptr, nullptr);
}

// window.__tovelinLoad of a frame's isolated world: the named script of the page's kind, run in
// the world of the frame that called (the current context), once per call.
gboolean load(char const* name, gpointer data)
{
    auto const* poster = static_cast<Poster const*>(data);
    auto kind = KINDS->find(poster->page);
    if (!name || kind == KINDS->end())
        return FALSE;
    auto script = SCRIPTS->find({ kind->second, name });
    JSCContext* context = jsc_context_get_current();
    if (script == SCRIPTS->end() || !context)
        return FALSE;
    JSCValue* result = jsc_context_evaluate(context, script->second.c_str(), static_cast<gssize>(script->second.size()));
    bool ran = true;
    if (JSCException* exception = jsc_context_get_exception(context)) {
        g_warning("tovelin page messages: the script %s failed: %s", name, jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
        ran = false;
    }
    if (result)
        g_object_unref(result);
    return ran;
}

// window.__tovelinRenderer of the isolated world.
JSCValue* renderer(gpointer)
{
    JSCContext* context = jsc_context_get_current();
    if (!context)
        return nullptr;
    return RENDERER->empty() ? jsc_value_new_null(context) : jsc_value_new_string(context, RENDERER->c_str());
}

// Defined as constant, non-configurable properties: nothing in the world can replace them.
constexpr char const* ISOLATED_SETUP = R"JS((function(kind,send,load,renderer){
var name=kind==='popup'?'tovelinpopup':'tovelin';
var handler=Object.freeze({postMessage:function(m){send(String(m));}});
var handlers={};Object.defineProperty(handlers,name,{value:handler,enumerable:true});
Object.defineProperty(window,'webkit',{value:Object.freeze({messageHandlers:Object.freeze(handlers)})});
Object.defineProperty(window,'__tovelinPage',{value:kind});
Object.defineProperty(window,'__tovelinLoad',{value:function(n){return load(String(n));}});
Object.defineProperty(window,'__tovelinRenderer',{value:function(){return renderer();}});
}))JS";

constexpr char const* PAGE_SETUP = R"JS((function(kind){Object.defineProperty(window,'__tovelinPage',{value:kind});}))JS";

void call_setup(JSCContext* context, char const* setup, JSCValue* kind, JSCValue* send, JSCValue* loader, JSCValue* namer)
{
    JSCValue* function = jsc_context_evaluate(context, setup, -1);
    JSCValue* result = send
        ? jsc_value_function_call(function, JSC_TYPE_VALUE, kind, JSC_TYPE_VALUE, send, JSC_TYPE_VALUE, loader, JSC_TYPE_VALUE, namer, G_TYPE_NONE)
        : jsc_value_function_call(function, JSC_TYPE_VALUE, kind, G_TYPE_NONE);
    if (JSCException* exception = jsc_context_get_exception(context)) {
        g_warning("tovelin page messages: setup failed: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
    if (result)
        g_object_unref(result);
    g_object_unref(function);
}

// Gives one world of a frame its kind: the isolated world also the handler and the loader.
void set_up_world(JSCContext* context, char const* kind_name, guint64 page, bool main_frame, bool isolated)
{
    JSCValue* kind = jsc_value_new_string(context, kind_name);
    if (isolated) {
        auto forget = [](gpointer p) { delete static_cast<Poster*>(p); };
        Poster const frame_of { page, main_frame };
        JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(post), new Poster(frame_of), forget, G_TYPE_NONE, 1, G_TYPE_STRING);
        JSCValue* loader = jsc_value_new_function(context, nullptr, G_CALLBACK(load), new Poster(frame_of), forget, G_TYPE_BOOLEAN, 1,
            G_TYPE_STRING);
        JSCValue* namer = jsc_value_new_function(context, nullptr, G_CALLBACK(renderer), nullptr, nullptr, JSC_TYPE_VALUE, 0);
        call_setup(context, ISOLATED_SETUP, kind, send, loader, namer);
        g_object_unref(namer);
        g_object_unref(loader);
        g_object_unref(send);
    } else {
        call_setup(context, PAGE_SETUP, kind, nullptr, nullptr, nullptr);
    }
    g_object_unref(kind);
}

struct Claimant {
    guint64 page;
    bool main_frame;
    bool isolated;
};

// window.__tovelinClaim of a page whose kind is not known here: the page moved to this process
// (the engine gives a page a new id in each web process it runs in, and the program hears the new
// id only once the page's first document here has begun). The first script of a tab's content
// manager, in each world, claims "tab" before any script of the page runs, and the claim goes
// away. A popup never needs it: the program announces it before its first document. In the
// isolated world, where only the program's scripts run, the claim also holds for the page's later
// frames; in the page's own world it gives that frame only the kind.
void claim(char const* kind, gpointer data)
{
    auto const* claimant = static_cast<Claimant const*>(data);
    JSCContext* context = jsc_context_get_current();
    if (!context || g_strcmp0(kind, "tab") != 0)
        return;
    // The program's word, when it came meanwhile, goes before the claim.
    std::string chosen = kind;
    if (auto known = KINDS->find(claimant->page); known != KINDS->end())
        chosen = known->second;
    else if (claimant->isolated)
        set_kind(claimant->page, kind);
    set_up_world(context, chosen.c_str(), claimant->page, claimant->main_frame, claimant->isolated);
}

constexpr char const* CLAIM_SETUP = R"JS((function(claim){
Object.defineProperty(window,'__tovelinClaim',{configurable:true,value:function(k){delete window.__tovelinClaim;claim(String(k));}});
}))JS";

void offer_claim(JSCContext* context, Claimant const& claimant)
{
    auto forget = [](gpointer p) { delete static_cast<Claimant*>(p); };
    JSCValue* function = jsc_value_new_function(context, nullptr, G_CALLBACK(claim), new Claimant(claimant), forget, G_TYPE_NONE, 1,
        G_TYPE_STRING);
    JSCValue* setup = jsc_context_evaluate(context, CLAIM_SETUP, -1);
    JSCValue* result = jsc_value_function_call(setup, JSC_TYPE_VALUE, function, G_TYPE_NONE);
    if (JSCException* exception = jsc_context_get_exception(context)) {
        g_warning("tovelin page messages: claim setup failed: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
    if (result)
        g_object_unref(result);
    g_object_unref(setup);
    g_object_unref(function);
}

void window_cleared_cb(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    guint64 const id = webkit_web_page_get_id(page);
    bool const main_frame = webkit_frame_is_main_frame(frame);
    bool const isolated = world == ISOLATED;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (auto found = KINDS->find(id); found != KINDS->end())
        set_up_world(context, found->second.c_str(), id, main_frame, isolated);
    else
        offer_claim(context, Claimant { id, main_frame, isolated });
    g_object_unref(context);
}

gboolean user_message_cb(WebKitWebProcessExtension*, WebKitUserMessage* message, gpointer)
{
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (g_strcmp0(webkit_user_message_get_name(message), SCRIPTS_MESSAGE) == 0) {
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("a(sss)")))
            set_scripts(parameters);
        return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), RENDERER_MESSAGE) == 0) {
        if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
            *RENDERER = g_variant_get_string(parameters, nullptr);
        return TRUE;
    }
    if (g_strcmp0(webkit_user_message_get_name(message), KIND_MESSAGE) != 0)
        return FALSE;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)"))) {
        guint64 page = 0;
        char const* kind = nullptr;
        g_variant_get(parameters, "(t&s)", &page, &kind);
        set_kind(page, kind);
    }
    return TRUE;
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(WebKitWebProcessExtension* extension,
    GVariant const* user_data)
{
    EXTENSION = extension;
    KINDS = new std::map<guint64, std::string>;
    SCRIPTS = new std::map<std::pair<std::string, std::string>, std::string>;
    RENDERER = new std::string;
    auto* data = const_cast<GVariant*>(user_data);
    if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("(a{ts}a(sss)s)"))) {
        GVariant* kinds = g_variant_get_child_value(data, 0);
        GVariantIter iter;
        g_variant_iter_init(&iter, kinds);
        guint64 page = 0;
        char const* kind = nullptr;
        while (g_variant_iter_next(&iter, "{t&s}", &page, &kind))
            set_kind(page, kind);
        g_variant_unref(kinds);
        GVariant* scripts = g_variant_get_child_value(data, 1);
        set_scripts(scripts);
        g_variant_unref(scripts);
        GVariant* name = g_variant_get_child_value(data, 2);
        *RENDERER = g_variant_get_string(name, nullptr);
        g_variant_unref(name);
    }
    // The world is made before any page asks for it by name, so the named world of the program's
    // user scripts and evaluated scripts is this one.
    ISOLATED = webkit_script_world_new_with_name(WORLD);
    g_signal_connect(ISOLATED, "window-object-cleared", G_CALLBACK(window_cleared_cb), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_cleared_cb), nullptr);
    g_signal_connect(extension, "user-message-received", G_CALLBACK(user_message_cb), nullptr);
}
