# Install layout and the Debian package (`cpack -G DEB`, or `make package`).
#
# The executable and its window icon live together in lib/stovrin, because the icon is looked up beside the
# real executable; bin/stovrin is a relative symlink to it, so the program starts from the command line and
# the icon is still found. The desktop entry and the hicolor icons put it in the desktop's application menu, and
# the AppStream metainfo lists it in software centres. Entry, icons and metainfo are named after the one
# component id, org.stovrin.Stovrin, which is how software centres and desktops tie them together.

set(STOVRIN_PRIVATE_DIR lib/stovrin)
# Directories in the package stay world-readable whatever the umask of whoever builds it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS stovrin RUNTIME DESTINATION ${STOVRIN_PRIVATE_DIR})
# A stripped install (cpack strips) also drops the compiler's .comment and .note sections, as Debian's own
# packaging does; they carry nothing the program or a debugger uses.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${STOVRIN_PRIVATE_DIR}/stovrin\" COMMAND_ERROR_IS_FATAL ANY)
    endif()")
install(FILES ${CMAKE_CURRENT_LIST_DIR}/icon.ico DESTINATION ${STOVRIN_PRIVATE_DIR})
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packaging/bin)
file(CREATE_LINK ../${STOVRIN_PRIVATE_DIR}/stovrin ${CMAKE_CURRENT_BINARY_DIR}/packaging/bin/stovrin SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/bin/stovrin DESTINATION bin)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${STOVRIN_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/${STOVRIN_APP_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(size 48 128)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/stovrin-${size}.png
        DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${STOVRIN_APP_ID}.png)
endforeach()

# What Debian policy asks of every package: the licence in the machine-readable copyright format, a manual
# page for the command, and the changelog; the last two compressed with gzip -9n (no name or time stamp in
# them, so that the package builds reproducibly).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION share/doc/stovrin)
foreach(doc changelog:share/doc/stovrin stovrin.1:share/man/man1)
    string(REPLACE ":" ";" doc ${doc})
    list(GET doc 0 doc_file)
    list(GET doc 1 doc_dir)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${doc_file})
    execute_process(COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/${doc_file}
        OUTPUT_FILE ${CMAKE_CURRENT_BINARY_DIR}/packaging/${doc_file}.gz COMMAND_ERROR_IS_FATAL ANY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/${doc_file}.gz DESTINATION ${doc_dir})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stovrin)
set(CPACK_PACKAGE_VENDOR "Stovrin Developers")
set(CPACK_PACKAGE_CONTACT "Stovrin Developers <dev@stovrin.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Line breaks are kept: each line of the long description stays within the 80 columns that apt shows.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Stovrin is a small desktop tool that rewrites a passage of prose in a chosen"
    "literary style. Paste or load your text, pick one of eight preset styles or"
    "write your own instruction, choose a provider (Anthropic, OpenAI, a local"
    "Ollama server or any OpenAI-compatible endpoint), and the refined text appears"
    "ready to edit, copy or save. API keys are kept in the desktop's credential"
    "store.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the executable links come from dpkg-shlibdeps; the rest is what it needs at run time
# without linking it: libcurl (loaded at the first request; 7.84 or later sets itself up thread-safely), the
# credential store's client library (loaded by QtKeychain), the fonts of the look and the emoji glyphs, a
# sans-serif face (fonts-liberation2 alone leaves fontconfig's sans-serif to Liberation Mono), and the
# certificates that HTTPS providers are checked against. Qt's X11 platform plugin comes with libqt6gui6; its
# Wayland plugin is recommended, for a Wayland session without an X server.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcurl4 (>= 7.84), libsecret-1-0, fonts-noto-color-emoji, fonts-liberation2, fonts-dejavu-core | fonts-noto-core, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland")
include(CPack)
