# The demo build talks to the local demo server: the app on
# https://localhost:8443 and a second site on https://127.0.0.1:8444, both
# with one self-made certificate that only this build trusts, and a release
# feed whose archives are signed with an update key made for the demo. The
# keys and the certificate are made once per build folder and never leave
# it; a second demo build (a newer release, in tests) names the first one's
# folder to share them.
set(ORVANE_DEMO_KEYS "${CMAKE_BINARY_DIR}/demo-tls" CACHE PATH
    "The demo's certificate and update key pair (made here when missing)")
set(ORVANE_DEMO_TLS_DIR "${ORVANE_DEMO_KEYS}")
set(ORVANE_DEMO_CERT "${ORVANE_DEMO_TLS_DIR}/cert.pem")
set(ORVANE_DEMO_KEY "${ORVANE_DEMO_TLS_DIR}/key.pem")
if(NOT EXISTS "${ORVANE_DEMO_CERT}")
    find_program(OPENSSL openssl REQUIRED)
    file(MAKE_DIRECTORY "${ORVANE_DEMO_TLS_DIR}")
    execute_process(
        COMMAND "${OPENSSL}" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
                -days 825 -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
                -addext "basicConstraints=critical,CA:FALSE"
                -keyout "${ORVANE_DEMO_KEY}" -out "${ORVANE_DEMO_CERT}"
        RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "could not make the demo certificate")
    endif()
endif()
set(ORVANE_APP_URL "https://localhost:8443" CACHE STRING "" FORCE)
set(ORVANE_TEST_TRUST_ANCHOR "${ORVANE_DEMO_CERT}" CACHE FILEPATH "" FORCE)

set(ORVANE_DEMO_UPDATE_PUBLIC "${ORVANE_DEMO_TLS_DIR}/update.pub")
if(NOT EXISTS "${ORVANE_DEMO_UPDATE_PUBLIC}")
    find_program(MINISIGN minisign REQUIRED)
    execute_process(
        COMMAND "${MINISIGN}" -G -W -p "${ORVANE_DEMO_UPDATE_PUBLIC}" -s "${ORVANE_DEMO_TLS_DIR}/update.key"
        RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "could not make the demo update key")
    endif()
endif()
execute_process(COMMAND base64 -w0 "${ORVANE_DEMO_UPDATE_PUBLIC}" OUTPUT_VARIABLE demo_update_pubkey
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "could not read the demo update key")
endif()
set(ORVANE_UPDATE_PUBKEY "${demo_update_pubkey}" CACHE STRING "" FORCE)
