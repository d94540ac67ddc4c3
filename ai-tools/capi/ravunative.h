/* The exported C interface of the native host library (libravunative).
 *
 * Every string the library returns is a fresh block on the C heap, holding
 * NUL-terminated UTF-8 text; the host owns it and releases it exactly once
 * with RavuNativeFreeString, on any thread. The library never returns a null
 * pointer and keeps no pointer to the host's request text after a call.
 *
 * The library's state lives until the process ends: the functions answer
 * alike from the host's exit handlers and the destructors of its global
 * objects, whenever those were registered.
 *
 * OpenSSL: loaded into a process that has not used OpenSSL yet, the library
 * starts it without its exit clean-up (OPENSSL_INIT_NO_ATEXIT) for the whole
 * process, so callbacks registered with OPENSSL_atexit run only on an
 * explicit OPENSSL_cleanup(). Once the process's OpenSSL is shut down (the
 * exit clean-up of a host that used OpenSSL first, or OPENSSL_cleanup()),
 * calls that need cryptography fail with "OpenSSL has been shut down ...":
 * tcp:// and https:// stations, the AI platform and web search over https,
 * credentials sealed in the vault. The others answer as before.
 *
 * Thread-safety: every function may be called from any number of host
 * threads at once. */
#ifndef AI_TOOLS_CAPI_RAVUNATIVE_H_
#define AI_TOOLS_CAPI_RAVUNATIVE_H_

#ifdef __cplusplus
extern "C" {
#endif

/* The version text, "0.1.0". */
char* RavuNativeVersion(void);
/* The action names as a JSON array in ascending byte order. */
char* RavuNativeActions(void);
/* Runs the request frame (JSON text; NULL reads as empty) and returns the
 * response frame. */
char* RavuNativeCall(const char* request);
/* Releases a string returned above; NULL is ignored. A large block may be
 * kept for a later answer instead of going back to the C heap at once, so
 * that answers of megabytes reuse warm memory; free() on a block works too,
 * the block is then not kept. */
void RavuNativeFreeString(char* s);

#ifdef __cplusplus
}
#endif

#endif /* AI_TOOLS_CAPI_RAVUNATIVE_H_ */
