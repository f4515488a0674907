# Fake hardware libraries for the tests, and the function that builds them.
#
#   tamrel_fake_library(<name> FILE <Linux file name> SOURCE <source>
#                       [OMIT <entry>...] [LINK <library>...] [PLAIN])
#
# builds the fake once complete, as ${TAMREL_FAKE_LIB_DIR}/<name>/full/<file>,
# and once without each entry named after OMIT, as
# ${TAMREL_FAKE_LIB_DIR}/<name>/OMIT_<entry>/<file>, compiled with
# -DOMIT_<entry> (the source leaves that entry out under `#ifndef
# OMIT_<entry>`). Write the source against the installed Debian header of
# the library where there is one, so that every entry keeps its real
# signature. PLAIN builds it without the sanitizers, for a fake that a
# program built without them loads. Every test program depends on every
# fake.
#
# A test puts the fakes it wants into a library directory of its own with
# TestLibraryDir (tests/drivers/test_library_dir.h), which also holds
# libinpout32.so and tamrel-dll-version.txt as the program's start needs
# them, and points TAMREL_DLL_DIR there.
set(TAMREL_FAKE_LIB_DIR ${CMAKE_BINARY_DIR}/fake_libs)
set(tamrel_fake_targets "")

function(tamrel_fake_library name)
  cmake_parse_arguments(FAKE "PLAIN" "FILE;SOURCE" "OMIT;LINK" ${ARGN})
  foreach(variant full ${FAKE_OMIT})
    if(variant STREQUAL full)
      set(dir full)
    else()
      set(dir OMIT_${variant})
    endif()
    set(target fake_${name}_${dir})
    add_library(${target} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/drivers/fakes/${FAKE_SOURCE})
    # Fakes that share the project's wire records find them from the top.
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${FAKE_FILE} PREFIX "" SUFFIX "" NO_SONAME ON
      CXX_VISIBILITY_PRESET hidden LIBRARY_OUTPUT_DIRECTORY ${TAMREL_FAKE_LIB_DIR}/${name}/${dir})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
    if(NOT variant STREQUAL full)
      target_compile_definitions(${target} PRIVATE OMIT_${variant})
    endif()
    if(FAKE_PLAIN)
      set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra;-Wno-unused-parameter" LINK_OPTIONS "")
    endif()
    if(FAKE_LINK)
      target_link_libraries(${target} PRIVATE ${FAKE_LINK})
    endif()
    # Tests free a fake and load it again: a unique symbol (the standard
    # library's inline tables) would keep it loaded.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
    list(APPEND tamrel_fake_targets ${target})
  endforeach()
  set(tamrel_fake_targets ${tamrel_fake_targets} PARENT_SCOPE)
endfunction()

tamrel_fake_library(libftdi FILE libftdi.so.1 SOURCE fake_libftdi.cpp OMIT ftdi_usb_close)
tamrel_fake_library(libusb0 FILE libusb-0.1.so.4 SOURCE fake_libusb0.cpp)
# Under its soname, so that Debian's libftdi loaded after it takes it.
set_target_properties(fake_libusb0_full PROPERTIES NO_SONAME OFF)
tamrel_fake_library(drmcdlib FILE drmcdlib.so SOURCE fake_drmcdlib.c LINK m PLAIN
  OMIT DrmCdLibStrError)
tamrel_fake_library(libusb1 FILE libusb-1.0.so.0 SOURCE fake_libusb1.cpp OMIT libusb_cancel_transfer)
tamrel_fake_library(hidapi FILE libhidapi-hidraw.so.0 SOURCE fake_hidapi.cpp OMIT hid_read_timeout)
tamrel_fake_library(libinpout32 FILE libinpout32.so SOURCE fake_inpout32.cpp)
tamrel_fake_library(perseususb FILE libperseususb.so SOURCE fake_perseususb.cpp)
tamrel_fake_library(wd_dask FILE libwd-dask.so SOURCE fake_wd_dask.cpp)
tamrel_fake_library(vt84rxapi FILE libVT84RXAPI.so SOURCE fake_vt84rxapi.cpp OMIT StopDDC1 GetDDCInfo)
tamrel_fake_library(extio FILE ExtIO_fake.so SOURCE fake_extio.cpp
  OMIT OpenHW SetHWLO CloseHW SetCallback InitHW StopHW StartHW GetHWSR)
tamrel_fake_library(libftd2xx FILE libftd2xx.so SOURCE fake_ftd2xx.cpp)
tamrel_fake_library(librtlsdr FILE librtlsdr.so.0 SOURCE fake_rtlsdr.cpp OMIT rtlsdr_get_tuner_bandwidths)
tamrel_fake_library(libairspy FILE libairspy.so.0 SOURCE fake_airspy.cpp OMIT airspy_get_samplerates)
tamrel_fake_library(libairspyhf FILE libairspyhf.so.1 SOURCE fake_airspyhf.cpp)
tamrel_fake_library(libbladerf FILE libbladeRF.so.2 SOURCE fake_bladerf.cpp OMIT bladerf_expansion_attach)
tamrel_fake_library(libmirisdr FILE libmirisdr.so.0 SOURCE fake_mirisdr.cpp OMIT mirisdr_get_band)
tamrel_fake_library(hvxr4 FILE libusb-1.0.so.0 SOURCE ../../extio_hvx/fake_hvxr4_usb.cpp)

# The zembra library itself, once more without zembra_open_device, where a
# test takes the fake of that variant: a library the program cannot use.
add_library(zembra_without_open SHARED ${CMAKE_SOURCE_DIR}/zembra/lib/zembra.c)
target_link_libraries(zembra_without_open PRIVATE ftdi)
set_target_properties(zembra_without_open PROPERTIES OUTPUT_NAME libzembra.so PREFIX "" SUFFIX "" NO_SONAME ON
  C_STANDARD 11 C_VISIBILITY_PRESET hidden BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN"
  LIBRARY_OUTPUT_DIRECTORY ${TAMREL_FAKE_LIB_DIR}/zembra/OMIT_zembra_open_device)
target_link_options(zembra_without_open PRIVATE
  -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/drivers/zembra_without_open.map)
list(APPEND tamrel_fake_targets zembra_without_open)
