/*
 * Answers the web view's app: requests from pages embedded as resources and its asset: requests
 * from files the AssetScope allows. Both kinds end in finish_with_stream, which sets the type and
 * headers, or in finish_not_found. Nothing is kept between requests, but the scope given at
 * registration is held as a bare pointer, so it must live as long as requests can arrive.
 */
#include "shell/schemes.hpp"

#include "core/asset_scope.hpp"
#include "core/asset_url.hpp"
#include "shell/callback_guard.hpp"
#include "shell/gobject_ptr.hpp"

#include <gio/gio.h>

#include <cstring>
#include <memory>
#include <string>

namespace mirevan::shell {

namespace {

constexpr char const* resource_prefix = "/app/mirevan/pages";

struct MimeEntry {
    char const* extension;
    char const* type;
};

// Each extension keeps its dot, so matching by suffix cannot confuse two rows: "a.mjs" ends in
// "mjs", not ".js". The order of the rows therefore does not matter.
constexpr MimeEntry mime_table[] = {
    { ".html", "text/html; charset=utf-8" },
    { ".js", "text/javascript; charset=utf-8" },
    { ".mjs", "text/javascript; charset=utf-8" },
    { ".css", "text/css; charset=utf-8" },
    { ".json", "application/json" },
    { ".svg", "image/svg+xml" },
    { ".png", "image/png" },
    { ".jpg", "image/jpeg" },
    { ".jpeg", "image/jpeg" },
    { ".gif", "image/gif" },
    { ".webp", "image/webp" },
    { ".ico", "image/x-icon" },
    { ".woff", "font/woff" },
    { ".woff2", "font/woff2" },
    { ".ttf", "font/ttf" },
    { ".otf", "font/otf" },
    { ".wasm", "application/wasm" },
    { ".txt", "text/plain; charset=utf-8" },
    { ".map", "application/json" },
};

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

void finish_not_found(WebKitURISchemeRequest* request, char const* what)
{
    std::unique_ptr<GError, GErrorFree> error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", what));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// Sends the stream with status 200. The path serves only to choose the MIME type, and a length of
// -1 tells WebKit that the size is unknown.
void finish_with_stream(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, char const* path)
{
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream, length));
    char const* type = mime_type_for(path);
    webkit_uri_scheme_response_set_content_type(response.get(), type);
    // set_http_headers replaces every header, so the content type goes in too.
    // The response takes over the headers.
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    // app: and asset: are different origins, so a page's script needs this header to read an
    // asset's bytes; it works together with the CORS registration in register_schemes.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_app(WebKitURISchemeRequest* request)
{
    char const* path = webkit_uri_scheme_request_get_path(request);
    // A missing or empty path becomes "/", so substr(1) below always has a character to drop:
    // "/assets/x.webp" is looked up as "assets/x.webp".
    std::string relative = path && path[0] ? path : "/";
    if (relative == "/")
        relative = "/index.html";
    std::unique_ptr<GBytes, GBytesUnref> bytes(lookup_page_resource(std::string_view(relative).substr(1)));
    if (!bytes) {
        finish_not_found(request, "page not found");
        return;
    }
    auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    finish_with_stream(request, stream.get(), size, relative.c_str());
}

void serve_asset(WebKitURISchemeRequest* request, AssetScope& scope)
{
    char const* uri = webkit_uri_scheme_request_get_uri(request);
    auto resolved = resolve_asset_url(uri ? uri : "", scope);
    if (!resolved) {
        finish_not_found(request, "asset not allowed");
        return;
    }
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(resolved->c_str()));
    auto stream = GObjectPtr<GFileInputStream>::adopt(g_file_read(file.get(), nullptr, nullptr));
    if (!stream) {
        finish_not_found(request, "asset not readable");
        return;
    }
    // Asked of the open stream, not the path, so the size is that of the file being read even if
    // the path is replaced meanwhile. A failed query still serves the file, with its length
    // unknown.
    auto info = GObjectPtr<GFileInfo>::adopt(g_file_input_stream_query_info(stream.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr));
    gint64 size = info ? g_file_info_get_size(info.get()) : -1;
    finish_with_stream(request, G_INPUT_STREAM(stream.get()), size, resolved->c_str());
}

// A request that failed on the way is still finished, so the page's load
// ends.
void app_scheme_cb(WebKitURISchemeRequest* request, gpointer)
{
    if (!guarded("an app: request", false, [&] { serve_app(request); return true; }))
        finish_not_found(request, "page not readable");
}

void asset_scheme_cb(WebKitURISchemeRequest* request, gpointer user_data)
{
    if (!guarded("an asset: request", false, [&] { serve_asset(request, *static_cast<AssetScope*>(user_data)); return true; }))
        finish_not_found(request, "asset not readable");
}

}

// Compares the end of the path without regard to ASCII case: for "a.PNG" (5 characters) the 4 of
// ".png" are compared from offset 1. The path must not be null; an unlisted extension gets the
// generic binary type.
char const* mime_type_for(char const* path)
{
    std::size_t length = std::strlen(path);
    for (auto const& entry : mime_table) {
        std::size_t ext_length = std::strlen(entry.extension);
        if (length >= ext_length && g_ascii_strcasecmp(path + length - ext_length, entry.extension) == 0)
            return entry.type;
    }
    return "application/octet-stream";
}

// The caller owns the reference it gets and must drop it with g_bytes_unref. "index.html" is
// looked up as "/app/mirevan/pages/index.html".
GBytes* lookup_page_resource(std::string_view relative_path)
{
    std::string resource = std::string(resource_prefix) + "/" + std::string(relative_path);
    return g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

void register_schemes(WebKitWebContext* context, AssetScope& scope)
{
    webkit_web_context_register_uri_scheme(context, "app", app_scheme_cb, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, "asset", asset_scheme_cb, &scope, nullptr);
    auto* security = webkit_web_context_get_security_manager(context);
    // Marked secure so that loads between the two schemes do not count as mixed content.
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
}

}
