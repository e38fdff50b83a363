# One interface target carries the settings every Pelorin target shares.
add_library(pelorin_common INTERFACE)
target_compile_features(pelorin_common INTERFACE cxx_std_20)
target_compile_options(pelorin_common INTERFACE -Wall -Wextra -Wpedantic)
if(PELORIN_WERROR)
    target_compile_options(pelorin_common INTERFACE -Werror)
endif()
target_compile_definitions(pelorin_common INTERFACE
    QT_NO_CAST_FROM_ASCII
    QT_NO_CONTEXTLESS_CONNECT
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
    QT_USE_QSTRINGBUILDER
    QT_NO_KEYWORDS)
