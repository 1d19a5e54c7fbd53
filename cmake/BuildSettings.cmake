# Deployment settings compiled into platform/core/build_settings_values.h. Each can be
# overridden at run time by the environment variable of the same name, so local
# runs and tests can point Velmora at 127.0.0.1. No credential lives here: the
# identity key and client ids are empty until a deployment sets them.
set(VELMORA_SERVICE_BASE_URL "https://api.velmora.app" CACHE STRING "Base URL of the maker's service")
set(VELMORA_WEBSITE_URL "https://velmora.app" CACHE STRING "Root URL of the web site")
set(VELMORA_IDENTITY_API_KEY "" CACHE STRING "Identity platform API key")
set(VELMORA_GOOGLE_CLIENT_ID "" CACHE STRING "Google OAuth client id (installed application)")
# Every installed-application client id ends in ".apps.googleusercontent.com",
# so every redirect scheme (the id reversed) begins with this.
set(VELMORA_GOOGLE_REDIRECT_SCHEME_PREFIX "com.googleusercontent.apps." CACHE STRING
    "Beginning shared by the redirect schemes of all Google OAuth client ids")
set(VELMORA_GITHUB_CLIENT_ID "" CACHE STRING "GitHub OAuth client id")
set(VELMORA_HOSTED_SIGNIN_PAGE "" CACHE STRING "Identity project's hosted sign-in page (requestUri)")
set(VELMORA_GOOGLE_OAUTH_HOST "https://accounts.google.com" CACHE STRING "Google OAuth authorization host")
set(VELMORA_GOOGLE_TOKEN_HOST "https://oauth2.googleapis.com" CACHE STRING "Google OAuth token host")
set(VELMORA_IDENTITY_TOOLKIT_HOST "https://identitytoolkit.googleapis.com" CACHE STRING "Identity Toolkit host")
set(VELMORA_SECURE_TOKEN_HOST "https://securetoken.googleapis.com" CACHE STRING "Secure-token service host")
set(VELMORA_GITHUB_HOST "https://github.com" CACHE STRING "GitHub host")

# A URL setting must be an http(s) origin; http only for the loopback host.
foreach(setting VELMORA_SERVICE_BASE_URL VELMORA_WEBSITE_URL VELMORA_GOOGLE_OAUTH_HOST
        VELMORA_GOOGLE_TOKEN_HOST VELMORA_IDENTITY_TOOLKIT_HOST VELMORA_SECURE_TOKEN_HOST
        VELMORA_GITHUB_HOST)
  set(value "${${setting}}")
  if(NOT value MATCHES "^(https://[A-Za-z0-9.-]+(:[0-9]+)?|http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?)$")
    message(FATAL_ERROR "${setting}=\"${value}\" is not a valid URL: expected https://host[:port] without a path or trailing slash (http:// only for 127.0.0.1 or localhost)")
  endif()
endforeach()
if(NOT VELMORA_GOOGLE_REDIRECT_SCHEME_PREFIX MATCHES "^[A-Za-z][A-Za-z0-9+.-]*\\.$")
  message(FATAL_ERROR "VELMORA_GOOGLE_REDIRECT_SCHEME_PREFIX=\"${VELMORA_GOOGLE_REDIRECT_SCHEME_PREFIX}\" is not the beginning of a URL scheme ending in a dot")
endif()
if(NOT VELMORA_HOSTED_SIGNIN_PAGE STREQUAL "" AND NOT VELMORA_HOSTED_SIGNIN_PAGE MATCHES "^https?://[^ ]+$")
  message(FATAL_ERROR "VELMORA_HOSTED_SIGNIN_PAGE=\"${VELMORA_HOSTED_SIGNIN_PAGE}\" is not a valid URL")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings_values.h.in
               ${CMAKE_BINARY_DIR}/generated/platform/core/build_settings_values.h @ONLY)
