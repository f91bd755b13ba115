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
//   WebKitWebView's "user-message-received" with the frame's main-frame flag;
//   window.__tovelinPage, the page's kind, by which the program's scripts of the other kind
//   (the shared manager holds both) stand aside.
// The page's own world gets only the kind (no way to post): page-world scripts of the program
// gate on it at document start, before any script of the page runs, and it cannot be changed.
// A page whose kind was never announced (application views, or a page of unknown origin) gets
// nothing.
//
// The program announces kinds by page id: all known ones in the initialization data of each new
// web process ("a{ts}"), later ones in a "tovelin-page-kind" message ("(ts)", an empty kind
// forgets). The popup's announcement is sent from "create", before the engine answers it, so
// it is here before the popup's first document.
#include <webkit/webkit-web-process-extension.h>

#include <map>
#include <string>

namespace {

constexpr char const* WORLD = "tovelin";
constexpr char const* KIND_MESSAGE = "tovelin-page-kind";
constexpr char const* PAGE_MESSAGE = "tovelin-page-message";

WebKitWebProcessExtension* EXTENSION = nullptr;
WebKitScriptWorld* ISOLATED = nullptr;
std::map<guint64, std::string>* KINDS = nullptr;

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

// postMessage of the handler object: the text goes to the view of the page that posted it.
void post(char const* text, gpointer data)
{
    auto const* poster = static_cast<Poster const*>(data);
    WebKitWebPage* page = webkit_web_process_extension_get_page(EXTENSION, poster->page);
    if (!page || !text)
        return;
    webkit_web_page_send_message_to_view(page,
        webkit_user_message_new(PAGE_MESSAGE, g_variant_new("(bs)", static_cast<gboolean>(poster->main_frame), text)), nullptr, nullptr,
        nullptr);
}

// Defined as constant, non-configurable properties: nothing in the world can replace them.
constexpr char const* ISOLATED_SETUP = R"JS((function(kind,send){
var name=kind==='popup'?'tovelinpopup':'tovelin';
var handler=Object.freeze({postMessage:function(m){send(String(m));}});
var handlers={};Object.defineProperty(handlers,name,{value:handler,enumerable:true});
Object.defineProperty(window,'webkit',{value:Object.freeze({messageHandlers:Object.freeze(handlers)})});
Object.defineProperty(window,'__tovelinPage',{value:kind});
}))JS";

constexpr char const* PAGE_SETUP = R"JS((function(kind){Object.defineProperty(window,'__tovelinPage',{value:kind});}))JS";

void call_setup(JSCContext* context, char const* setup, JSCValue* kind, JSCValue* send)
{
    JSCValue* function = jsc_context_evaluate(context, setup, -1);
    JSCValue* result = send ? jsc_value_function_call(function, JSC_TYPE_VALUE, kind, JSC_TYPE_VALUE, send, G_TYPE_NONE)
                            : jsc_value_function_call(function, JSC_TYPE_VALUE, kind, G_TYPE_NONE);
    if (JSCException* exception = jsc_context_get_exception(context)) {
        g_warning("tovelin page messages: setup failed: %s", jsc_exception_get_message(exception));
        jsc_context_clear_exception(context);
    }
    if (result)
        g_object_unref(result);
    g_object_unref(function);
}

void window_cleared_cb(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer)
{
    auto found = KINDS->find(webkit_web_page_get_id(page));
    if (found == KINDS->end())
        return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* kind = jsc_value_new_string(context, found->second.c_str());
    if (world == ISOLATED) {
        auto* poster = new Poster { webkit_web_page_get_id(page), static_cast<bool>(webkit_frame_is_main_frame(frame)) };
        JSCValue* send = jsc_value_new_function(context, nullptr, G_CALLBACK(post), poster,
            [](gpointer p) { delete static_cast<Poster*>(p); }, G_TYPE_NONE, 1, G_TYPE_STRING);
        call_setup(context, ISOLATED_SETUP, kind, send);
        g_object_unref(send);
    } else {
        call_setup(context, PAGE_SETUP, kind, nullptr);
    }
    g_object_unref(kind);
    g_object_unref(context);
}

gboolean user_message_cb(WebKitWebProcessExtension*, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0(webkit_user_message_get_name(message), KIND_MESSAGE) != 0)
        return FALSE;
    GVariant* parameters = webkit_user_message_get_parameters(message);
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
    auto* data = const_cast<GVariant*>(user_data);
    if (data && g_variant_is_of_type(data, G_VARIANT_TYPE("a{ts}"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, data);
        guint64 page = 0;
        char const* kind = nullptr;
        while (g_variant_iter_next(&iter, "{t&s}", &page, &kind))
            set_kind(page, kind);
    }
    // The world is made before any page asks for it by name, so the named world of the program's
    // user scripts and evaluated scripts is this one.
    ISOLATED = webkit_script_world_new_with_name(WORLD);
    g_signal_connect(ISOLATED, "window-object-cleared", G_CALLBACK(window_cleared_cb), nullptr);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_cleared_cb), nullptr);
    g_signal_connect(extension, "user-message-received", G_CALLBACK(user_message_cb), nullptr);
}
