# One interface target carries the language level, warnings and Qt's strictness defines.
add_library(stovrin_options INTERFACE)
target_compile_features(stovrin_options INTERFACE cxx_std_20)
target_compile_options(stovrin_options INTERFACE
    -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor
    $<$<BOOL:${STOVRIN_WERROR}>:-Werror>)
target_compile_definitions(stovrin_options INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_KEYWORDS)

if(STOVRIN_ASAN)
    target_compile_options(stovrin_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(stovrin_options INTERFACE -fsanitize=address,undefined)
endif()
if(STOVRIN_TSAN)
    target_compile_options(stovrin_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(stovrin_options INTERFACE -fsanitize=thread)
endif()
if(STOVRIN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "STOVRIN_FUZZ needs clang++ (libFuzzer)")
    endif()
    # The fuzz targets themselves link with -fsanitize=fuzzer, which brings libFuzzer's main.
    target_compile_options(stovrin_options INTERFACE
        -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(stovrin_options INTERFACE -fsanitize=address,undefined)
endif()
