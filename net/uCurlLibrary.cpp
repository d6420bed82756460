// libcurl is loaded when the first transfer is made, not when the program starts: the library
// and the two dozen libraries it needs cost start-up time that a program idling in the tray
// spends for nothing. These definitions stand in for the few functions the program calls and
// forward to the library, loaded on first use.
#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {
// One pointer per libcurl function the program calls, typed from curl.h's own declarations, so
// each forwarded call is checked against the real signature.
struct TCurlFunctions
{
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_header) easy_header = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_share_init) share_init = nullptr;
    decltype(&curl_share_setopt) share_setopt = nullptr;
    decltype(&curl_share_cleanup) share_cleanup = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_fdset) multi_fdset = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&curl_multi_strerror) multi_strerror = nullptr;
    decltype(&curl_easy_nextheader) easy_nextheader = nullptr;
    decltype(&curl_mime_init) mime_init = nullptr;
    decltype(&curl_mime_free) mime_free = nullptr;
    decltype(&curl_mime_addpart) mime_addpart = nullptr;
    decltype(&curl_mime_name) mime_name = nullptr;
    decltype(&curl_mime_filename) mime_filename = nullptr;
    decltype(&curl_mime_type) mime_type = nullptr;
    decltype(&curl_mime_data) mime_data = nullptr;
    decltype(&curl_mime_filedata) mime_filedata = nullptr;
    // True only when every pointer above was found; each forwarder tests it before calling, so a
    // missing library or symbol makes the call return a failure value instead of calling through a
    // null pointer.
    bool loaded = false;
};

// Looks name up in the opened library and stores it cast to the pointer's type; ok stays true only
// while every lookup so far has succeeded, so a single missing symbol makes the whole table
// unusable.
template <typename F> void Resolve(void* library, const char* name, F& function, bool& ok)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    ok = ok && function;
}

const TCurlFunctions& Curl()
{
    // Filled exactly once, even when the first calls come from several threads at the same time;
    // every later call only reads it.
    static TCurlFunctions f;
    static std::once_flag once;
    std::call_once(once, [] {
        // RTLD_NOW binds all of the library's symbols at once, so missing dependencies make this
        // dlopen fail rather than a later call; RTLD_LOCAL keeps its symbols from being used to
        // resolve libraries loaded afterwards.
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        // loaded stays false, and the load is never tried again: the once flag is spent even when
        // the lambda returns early.
        if (!library)
            return;
        bool ok = true;
        Resolve(library, "curl_global_init", f.global_init, ok);
        Resolve(library, "curl_easy_init", f.easy_init, ok);
        Resolve(library, "curl_easy_cleanup", f.easy_cleanup, ok);
        Resolve(library, "curl_easy_reset", f.easy_reset, ok);
        Resolve(library, "curl_easy_perform", f.easy_perform, ok);
        Resolve(library, "curl_easy_strerror", f.easy_strerror, ok);
        Resolve(library, "curl_easy_setopt", f.easy_setopt, ok);
        Resolve(library, "curl_easy_getinfo", f.easy_getinfo, ok);
        Resolve(library, "curl_easy_header", f.easy_header, ok);
        Resolve(library, "curl_slist_append", f.slist_append, ok);
        Resolve(library, "curl_slist_free_all", f.slist_free_all, ok);
        Resolve(library, "curl_share_init", f.share_init, ok);
        Resolve(library, "curl_share_setopt", f.share_setopt, ok);
        Resolve(library, "curl_share_cleanup", f.share_cleanup, ok);
        Resolve(library, "curl_multi_init", f.multi_init, ok);
        Resolve(library, "curl_multi_cleanup", f.multi_cleanup, ok);
        Resolve(library, "curl_multi_add_handle", f.multi_add_handle, ok);
        Resolve(library, "curl_multi_remove_handle", f.multi_remove_handle, ok);
        Resolve(library, "curl_multi_perform", f.multi_perform, ok);
        Resolve(library, "curl_multi_info_read", f.multi_info_read, ok);
        Resolve(library, "curl_multi_fdset", f.multi_fdset, ok);
        Resolve(library, "curl_multi_poll", f.multi_poll, ok);
        Resolve(library, "curl_multi_wakeup", f.multi_wakeup, ok);
        Resolve(library, "curl_multi_strerror", f.multi_strerror, ok);
        Resolve(library, "curl_easy_nextheader", f.easy_nextheader, ok);
        Resolve(library, "curl_mime_init", f.mime_init, ok);
        Resolve(library, "curl_mime_free", f.mime_free, ok);
        Resolve(library, "curl_mime_addpart", f.mime_addpart, ok);
        Resolve(library, "curl_mime_name", f.mime_name, ok);
        Resolve(library, "curl_mime_filename", f.mime_filename, ok);
        Resolve(library, "curl_mime_type", f.mime_type, ok);
        Resolve(library, "curl_mime_data", f.mime_data, ok);
        Resolve(library, "curl_mime_filedata", f.mime_filedata, ok);
        // Set only after every lookup, so loaded never stands for a partly filled table.
        f.loaded = ok;
    });
    return f;
}
} // namespace

// The names in parentheses: curl.h wraps some of them in type-checking macros.
extern "C" {
// Each forwarder below reads Curl(), which loads the library on the program's first call. Without
// it, each one returns a failure value of its own return type (CURLE_FAILED_INIT, a null handle,
// CURLM_BAD_HANDLE, CURLSHE_NOT_BUILT_IN or CURLHE_NOT_BUILT_IN), and each one that returns
// nothing does nothing.
CURLcode(curl_global_init)(long flags)
{
    return Curl().loaded ? Curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL*(curl_easy_init)(void)
{
    // Without the library a null handle is returned, the value libcurl gives when it cannot create
    // a handle, so the callers' existing null checks also cover a missing library.
    return Curl().loaded ? Curl().easy_init() : nullptr;
}

void(curl_easy_cleanup)(CURL* curl)
{
    if (Curl().loaded)
        Curl().easy_cleanup(curl);
}

void(curl_easy_reset)(CURL* curl)
{
    if (Curl().loaded)
        Curl().easy_reset(curl);
}

CURLcode(curl_easy_perform)(CURL* curl)
{
    return Curl().loaded ? Curl().easy_perform(curl) : CURLE_FAILED_INIT;
}

const char*(curl_easy_strerror)(CURLcode code)
{
    // Without the library every code maps to this one sentence, which the user then sees wherever
    // an error's text comes from curl_easy_strerror.
    return Curl().loaded ? Curl().easy_strerror(code) : "The network library libcurl could not be loaded.";
}

// The option's number tells the type of its one argument.
CURLcode(curl_easy_setopt)(CURL* curl, CURLoption option, ...)
{
    // A variadic argument cannot be passed on as it is, so it is read as the one type its option's
    // number range names and passed on as that type. Options below CURLOPTTYPE_OBJECTPOINT are
    // long, those in [CURLOPTTYPE_OFF_T, CURLOPTTYPE_BLOB) are curl_off_t, and the object, string,
    // function and blob ranges are pointers. For example CURLOPT_CONNECTTIMEOUT is read as long
    // and CURLOPT_MAXFILESIZE_LARGE as curl_off_t, so callers must pass exactly those types (1L,
    // not 1).
    if (!Curl().loaded)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = Curl().easy_setopt(curl, option, va_arg(arguments, long));
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        result = Curl().easy_setopt(curl, option, va_arg(arguments, curl_off_t));
    else
        result = Curl().easy_setopt(curl, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

// Every kind of information is read through a pointer.
CURLcode(curl_easy_getinfo)(CURL* curl, CURLINFO info, ...)
{
    if (!Curl().loaded)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    // The caller's pointer (for example the long* that ResponseCode passes for
    // CURLINFO_RESPONSE_CODE) is handed on unchanged, whatever type it points to.
    const CURLcode result = Curl().easy_getinfo(curl, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

CURLHcode(curl_easy_header)(CURL* curl, const char* name, size_t index, unsigned int origin, int request,
                            curl_header** header)
{
    // CURLHE_NOT_BUILT_IN is the code libcurl itself gives when its header API is absent, so
    // callers handle a missing library and a library without that API in one case.
    return Curl().loaded ? Curl().easy_header(curl, name, index, origin, request, header)
                         : CURLHE_NOT_BUILT_IN;
}

curl_slist*(curl_slist_append)(curl_slist* list, const char* text)
{
    return Curl().loaded ? Curl().slist_append(list, text) : nullptr;
}

void(curl_slist_free_all)(curl_slist* list)
{
    if (Curl().loaded)
        Curl().slist_free_all(list);
}

CURLSH*(curl_share_init)(void)
{
    return Curl().loaded ? Curl().share_init() : nullptr;
}

// What is shared and unshared is an int; the lock functions and their data are pointers.
CURLSHcode(curl_share_setopt)(CURLSH* share, CURLSHoption option, ...)
{
    if (!Curl().loaded)
        return CURLSHE_NOT_BUILT_IN;
    va_list arguments;
    va_start(arguments, option);
    CURLSHcode result;
    // For example CURLSHOPT_SHARE with CURL_LOCK_DATA_DNS is read as an int, and
    // CURLSHOPT_USERDATA falls to the default and is read as a pointer.
    switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
        result = Curl().share_setopt(share, option, va_arg(arguments, int));
        break;
    case CURLSHOPT_LOCKFUNC:
        result = Curl().share_setopt(share, option, va_arg(arguments, curl_lock_function));
        break;
    case CURLSHOPT_UNLOCKFUNC:
        result = Curl().share_setopt(share, option, va_arg(arguments, curl_unlock_function));
        break;
    default:
        result = Curl().share_setopt(share, option, va_arg(arguments, void*));
        break;
    }
    va_end(arguments);
    return result;
}

CURLSHcode(curl_share_cleanup)(CURLSH* share)
{
    return Curl().loaded ? Curl().share_cleanup(share) : CURLSHE_NOT_BUILT_IN;
}

CURLM*(curl_multi_init)(void)
{
    return Curl().loaded ? Curl().multi_init() : nullptr;
}

// Without the library no multi handle can have been created, so any handle passed in is reported
// as a bad one.
CURLMcode(curl_multi_cleanup)(CURLM* multi)
{
    return Curl().loaded ? Curl().multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode(curl_multi_add_handle)(CURLM* multi, CURL* curl)
{
    return Curl().loaded ? Curl().multi_add_handle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode(curl_multi_remove_handle)(CURLM* multi, CURL* curl)
{
    return Curl().loaded ? Curl().multi_remove_handle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode(curl_multi_perform)(CURLM* multi, int* running)
{
    return Curl().loaded ? Curl().multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMsg*(curl_multi_info_read)(CURLM* multi, int* left)
{
    return Curl().loaded ? Curl().multi_info_read(multi, left) : nullptr;
}

CURLMcode(curl_multi_fdset)(CURLM* multi, fd_set* readable, fd_set* writable, fd_set* failed, int* highest)
{
    return Curl().loaded ? Curl().multi_fdset(multi, readable, writable, failed, highest) : CURLM_BAD_HANDLE;
}

// timeoutMs bounds the wait; a curl_multi_wakeup from another thread ends it early.
CURLMcode(curl_multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned int count, int timeoutMs, int* ready)
{
    return Curl().loaded ? Curl().multi_poll(multi, extra, count, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

// Called from a thread other than the one that polls; without the library there is no poll to
// wake.
CURLMcode(curl_multi_wakeup)(CURLM* multi)
{
    return Curl().loaded ? Curl().multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

const char*(curl_multi_strerror)(CURLMcode code)
{
    return Curl().loaded ? Curl().multi_strerror(code) : "The network library libcurl could not be loaded.";
}

curl_header*(curl_easy_nextheader)(CURL* curl, unsigned int origin, int request, curl_header* previous)
{
    // A null result also ends an iteration over the headers, so without the library a loop over
    // them finds none.
    return Curl().loaded ? Curl().easy_nextheader(curl, origin, request, previous) : nullptr;
}

// The mime functions answer like the easy ones: a null object, or CURLE_FAILED_INIT for each
// setter.
curl_mime*(curl_mime_init)(CURL* curl)
{
    return Curl().loaded ? Curl().mime_init(curl) : nullptr;
}

void(curl_mime_free)(curl_mime* mime)
{
    if (Curl().loaded)
        Curl().mime_free(mime);
}

curl_mimepart*(curl_mime_addpart)(curl_mime* mime)
{
    return Curl().loaded ? Curl().mime_addpart(mime) : nullptr;
}

CURLcode(curl_mime_name)(curl_mimepart* part, const char* name)
{
    return Curl().loaded ? Curl().mime_name(part, name) : CURLE_FAILED_INIT;
}

CURLcode(curl_mime_filename)(curl_mimepart* part, const char* name)
{
    return Curl().loaded ? Curl().mime_filename(part, name) : CURLE_FAILED_INIT;
}

CURLcode(curl_mime_type)(curl_mimepart* part, const char* type)
{
    return Curl().loaded ? Curl().mime_type(part, type) : CURLE_FAILED_INIT;
}

CURLcode(curl_mime_data)(curl_mimepart* part, const char* data, size_t size)
{
    return Curl().loaded ? Curl().mime_data(part, data, size) : CURLE_FAILED_INIT;
}

CURLcode(curl_mime_filedata)(curl_mimepart* part, const char* fileName)
{
    return Curl().loaded ? Curl().mime_filedata(part, fileName) : CURLE_FAILED_INIT;
}
}
