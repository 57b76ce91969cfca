# Installation and the Debian package (cpack -G DEB, or scripts/package.sh).
#
# The launcher, the module, the libraries they share, the tag client and the simulator lie
# together in a private folder, ${ORVEX_INSTALL_PRIVATEDIR}: the launcher finds the module and
# the tag client beside itself, and an RPATH of $ORIGIN finds the shared libraries. /usr/bin
# holds links to the two commands.

set(ORVEX_PACKAGE_MAINTAINER "ORVEX station maintainers <station@orvex.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(_orvex_doc ${CMAKE_INSTALL_DATADIR}/doc/orvex-station)
set(_orvex_packaging ${PROJECT_SOURCE_DIR}/packaging)
# Debian 12 keeps the units of packages in /lib/systemd/system.
set(ORVEX_SYSTEMD_UNITDIR /lib/systemd/system CACHE PATH "Where the systemd unit is installed")

# The unit and /etc/orvex have absolute places: an installation straight into the running system,
# other than under /usr, would scatter them there. The package (or DESTDIR) is the way.
install(CODE [[
    if("$ENV{DESTDIR}" STREQUAL "" AND NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
        message(FATAL_ERROR "orvex-station installs /etc/orvex and /lib/systemd/system: build the "
                            "Debian package (scripts/package.sh), or set DESTDIR for a staging folder.")
    endif()
]] COMPONENT station)
install(TARGETS orvex-host orvex-linesim
        RUNTIME DESTINATION ${ORVEX_INSTALL_PRIVATEDIR} COMPONENT station)
install(TARGETS orvexdb orvexdevices orvexlabels orvexlabelrender orvexstation orvexreports producaoautomatizada WTClient
        LIBRARY DESTINATION ${ORVEX_INSTALL_PRIVATEDIR} COMPONENT station)
foreach(command orvex-host orvex-linesim)
    file(RELATIVE_PATH _target /${CMAKE_INSTALL_BINDIR} /${ORVEX_INSTALL_PRIVATEDIR}/${command})
    install(CODE "
        file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(CREATE_LINK \"${_target}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${command}\" SYMBOLIC)
    " COMPONENT station)
endforeach()

# systemd: the unit, the user and the data folder. /etc/orvex holds one file per station.
install(FILES "${_orvex_packaging}/orvex-station@.service" DESTINATION ${ORVEX_SYSTEMD_UNITDIR}
        COMPONENT station)
install(FILES ${_orvex_packaging}/sysusers.conf DESTINATION lib/sysusers.d
        RENAME orvex-station.conf COMPONENT station)
install(FILES ${_orvex_packaging}/tmpfiles.conf DESTINATION lib/tmpfiles.d
        RENAME orvex-station.conf COMPONENT station)
install(FILES ${_orvex_packaging}/example.conf DESTINATION /etc/orvex
        COMPONENT station)

# Documentation. The schema and routine scripts are compiled into the database library (the
# launcher installs them with --demo); the copies here are for a plant's database administrator.
set(_orvex_generated ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_orvex_generated})
configure_file(${_orvex_packaging}/debian/changelog.in ${_orvex_generated}/changelog @ONLY)
foreach(page changelog:${_orvex_generated}/changelog
             orvex-host.1:${_orvex_packaging}/orvex-host.1
             orvex-linesim.1:${_orvex_packaging}/orvex-linesim.1)
    string(REPLACE ":" ";" page "${page}")
    list(GET page 0 _name)
    list(GET page 1 _source)
    # gzip -n: no name or time stamp in the header, so the package is reproducible.
    execute_process(COMMAND gzip -9nc INPUT_FILE ${_source} OUTPUT_FILE ${_orvex_generated}/${_name}.gz
                    COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_source})
endforeach()
install(FILES ${_orvex_generated}/changelog.gz ${_orvex_packaging}/debian/copyright
              README.md
        DESTINATION ${_orvex_doc} COMPONENT station)
install(DIRECTORY docs/ DESTINATION ${_orvex_doc}/docs COMPONENT station)
install(FILES tagclient/README.md DESTINATION ${_orvex_doc}/tagclient COMPONENT station)
install(DIRECTORY sql/ DESTINATION ${_orvex_doc}/sql COMPONENT station FILES_MATCHING PATTERN "*.sql")
install(FILES ${_orvex_generated}/orvex-host.1.gz ${_orvex_generated}/orvex-linesim.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT station)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvex-station)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "automated production station of the ORVEX ERP")
# The synopsis is the summary; this is the extended description, lines under 80 characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The packing station at the end of an automated line of a meat-processing
plant: it reads each box from the line equipment (PLC tags, a line controller
over TCP, or a serial barcode reader and scale), checks it, records it in the
plant's database and prints its label.

This package holds the host launcher orvex-host with the station module, the
PLC tag client, the line simulator orvex-linesim for commissioning, and the
systemd unit orvex-station@.service that runs one station per instance as the
system user orvex.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS /usr/${ORVEX_INSTALL_PRIVATEDIR})
# Loaded by name at run time, so dpkg-shlibdeps cannot see them: the Qt database drivers, the
# fonts the label renderer draws text with, and systemd for the unit's credentials, sysusers.d
# and tmpfiles.d.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql, fonts-dejavu-core, systemd (>= 250)")
# The station window on a display (Qt's xcb platform).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${_orvex_packaging}/debian/postinst ${_orvex_packaging}/debian/prerm ${_orvex_packaging}/debian/postrm
    ${_orvex_packaging}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
