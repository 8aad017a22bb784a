# The Debian package: `cmake --build <dir> --target package` makes ostvane-agent_<version>_<arch>.deb.
set(pkg ${PROJECT_SOURCE_DIR}/packaging)
set(doc share/doc/ostvane-agent)

# Debian wants manual pages and changelogs compressed, reproducibly.
foreach(file ostvane-agent.8 changelog)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${file}.gz
                     COMMAND gzip -9nc ${pkg}/${file} > ${CMAKE_BINARY_DIR}/${file}.gz
                     DEPENDS ${pkg}/${file})
endforeach()
add_custom_target(package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/ostvane-agent.8.gz
                                           ${CMAKE_BINARY_DIR}/changelog.gz)

install(FILES ${CMAKE_BINARY_DIR}/ostvane-agent.8.gz DESTINATION share/man/man8)
install(FILES ${pkg}/ostvane-agent.bash-completion DESTINATION share/bash-completion/completions
        RENAME ostvane-agent)
install(FILES ${pkg}/copyright DESTINATION ${doc})
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${doc})
install(FILES ${pkg}/ostvane-agent.service DESTINATION /lib/systemd/system)
install(FILES ${pkg}/sudoers DESTINATION /etc/sudoers.d RENAME ostvane-agent
        PERMISSIONS OWNER_READ GROUP_READ)
install(FILES ${pkg}/default DESTINATION /etc/default RENAME ostvane-agent)
install(PROGRAMS ${pkg}/restart-when-idle DESTINATION libexec/ostvane-agent)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostvane-agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host agent of the Ostvane update-management platform")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Enrols the host with an Ostvane management server, checks in
at an interval, scans for APT, DNF and container-image updates, installs
them through sudo and reports the results. From a terminal it scans
locally and lists the updates in colour or as JSON or CSV.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Ostvane developers <dev@ostvane.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps; what no library shows is named here. The sudo rules
# match arguments with regular expressions, which sudo reads from 1.9.10 on.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "sudo (>= 1.9.10), adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${pkg}/postinst ${pkg}/prerm ${pkg}/postrm ${pkg}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
