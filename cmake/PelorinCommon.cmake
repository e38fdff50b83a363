# One interface target carries the settings every Pelorin target shares.
add_library(pelorin_common INTERFACE)
target_compile_features(pelorin_common INTERFACE cxx_std_20)
target_compile_options(pelorin_common INTERFACE -Wall -Wextra -Wpedantic)
if(PELORIN_WERROR)
    target_compile_options(pelorin_common INTERFACE -Werror)
endif()
# An instrumented build (scripts/test with PELORIN_SANITIZE): every finding
# ends the program, so that a test reports it as a failure.
if(PELORIN_SANITIZE)
    target_compile_options(pelorin_common INTERFACE
        -fsanitize=${PELORIN_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(pelorin_common INTERFACE -fsanitize=${PELORIN_SANITIZE})
endif()
target_compile_definitions(pelorin_common INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_USE_QSTRINGBUILDER
    QT_NO_KEYWORDS)
