# One interface target carries the language level, warnings and Qt's strictness defines.
add_library(stovrin_options INTERFACE)
target_compile_features(stovrin_options INTERFACE cxx_std_20)
target_compile_options(stovrin_options INTERFACE
    -Wall -Wextra -Wpedantic -Wold-style-cast -Wnon-virtual-dtor
    $<$<BOOL:${STOVRIN_WERROR}>:-Werror>)
target_compile_definitions(stovrin_options INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_KEYWORDS)
# gcc warns of a type that uses a type of an anonymous namespace when it is defined outside the main file, as in a
# header shared by several files; a unity build makes every source such a file, though each is still compiled once.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(stovrin_options INTERFACE -Wno-subobject-linkage)
endif()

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

# The distribution's hardening, as dpkg-buildflags gives it with every feature on: stack protector and clash
# protection, control-flow protection, fortified functions, format checks, full RELRO and BIND_NOW (gcc makes
# PIE on its own). Only its hardening flags are taken, not its optimisation or debug flags, which the build type
# sets. Sanitizer and fuzz builds go without: their runtimes bring their own checks.
# STOVRIN_HARDENED tells the package test whether to expect the flags in the program it packs.
set(STOVRIN_HARDENED OFF)
if(STOVRIN_HARDENING AND NOT (STOVRIN_ASAN OR STOVRIN_TSAN OR STOVRIN_FUZZ))
    if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
        set(STOVRIN_HARDENED ON)
    endif()
    find_program(STOVRIN_DPKG_BUILDFLAGS dpkg-buildflags)
    set(hardening_compile)
    set(hardening_link)
    if(STOVRIN_DPKG_BUILDFLAGS)
        foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
            execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                    ${STOVRIN_DPKG_BUILDFLAGS} --get ${kind}
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
            separate_arguments(flags UNIX_COMMAND "${flags}")
            foreach(flag IN LISTS flags)
                if(flag MATCHES "^-Wl,-z,(relro|now)$")
                    list(APPEND hardening_link ${flag})
                elseif(flag MATCHES "^-(fstack-protector|fstack-clash-protection|fcf-protection|D_FORTIFY_SOURCE=|Wformat|Werror=format-security)")
                    list(APPEND hardening_compile ${flag})
                endif()
            endforeach()
        endforeach()
    else()
        set(hardening_compile -fstack-protector-strong -fstack-clash-protection -D_FORTIFY_SOURCE=2 -Wformat
            -Werror=format-security)
        set(hardening_link -Wl,-z,relro -Wl,-z,now)
    endif()
    # Fortified functions need the optimiser; a debug build goes without them.
    foreach(flag IN LISTS hardening_compile)
        if(flag MATCHES "^-D_FORTIFY_SOURCE")
            target_compile_options(stovrin_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:${flag}>)
        else()
            target_compile_options(stovrin_options INTERFACE ${flag})
        endif()
    endforeach()
    target_link_options(stovrin_options INTERFACE ${hardening_link})
endif()
