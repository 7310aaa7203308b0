# The demo build talks to the local demo server: the app on
# https://localhost:8443 and a second site on https://127.0.0.1:8444, both
# with one self-made certificate that only this build trusts. The key and
# certificate are made once per build folder and never leave it.
set(ORVANE_DEMO_TLS_DIR "${CMAKE_BINARY_DIR}/demo-tls")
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
