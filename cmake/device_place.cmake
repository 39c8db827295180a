# Where a host build puts its emulated device, its programs and its libraries.
#
# Tests run programs as other user IDs (1000, 1202, 1203, 1204), which must reach the programs,
# their libraries and the device; and a service's socket, below the device, must fit the 107
# bytes of a socket address. The build folder serves when it does both. Otherwise, when root
# builds (only root gives a test another real user ID), a folder of this build's own below
# /run/velk-test: only root can make names in /run, so no other local user can have made it
# first or plant anything in it, and nothing of the user's own folders changes mode. When nothing
# serves, configuring fails with one line that says why and what to do.
#
# Sets VELK_PLACE (the folder), and points the build's bin and lib folders at it.

# The line that says why no place serves is also left in velk-place-error.txt, for scripts/test
# to show before any test.
file(REMOVE "${CMAKE_BINARY_DIR}/velk-place-error.txt")
function(velk_place_fail)
  string(CONCAT line ${ARGN})
  file(WRITE "${CMAKE_BINARY_DIR}/velk-place-error.txt" "${line}\n")
  message(FATAL_ERROR "velk: ${line}")
endfunction()

set(velk_test_uids 1000 1202 1203 1204)
# "/binder/.<name>.XXXXXX/s" and a NUL must still fit after the root.
set(velk_root_limit 64)

# The mode of |path| in octal, its owner's UID and its type, as stat says them (a link is not
# followed).
function(velk_stat path out_mode out_uid out_type)
  execute_process(COMMAND stat -c "%a;%u;%F" "${path}" OUTPUT_VARIABLE found
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(found ";;missing")
  endif()
  list(GET found 0 mode)
  list(GET found 1 uid)
  list(GET found 2 type)
  set(${out_mode} "${mode}" PARENT_SCOPE)
  set(${out_uid} "${uid}" PARENT_SCOPE)
  set(${out_type} "${type}" PARENT_SCOPE)
endfunction()

# The first folder on the way to |path| that one of the test user IDs cannot enter, as that user
# tries it for real (so that ACLs and group rights count as the kernel counts them); empty when
# every one reaches |path|.
function(velk_first_closed path out)
  set(${out} "" PARENT_SCOPE)
  string(REPLACE "/" ";" parts "${path}")
  set(folder "")
  foreach(part IN LISTS parts)
    if(part STREQUAL "")
      continue()
    endif()
    string(APPEND folder "/${part}")
    foreach(uid IN LISTS velk_test_uids)
      execute_process(COMMAND setpriv --reuid=${uid} --regid=${uid} --clear-groups
        -- test -x "${folder}" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
      if(NOT status EQUAL 0)
        set(${out} "${folder}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
endfunction()

# Fails unless |path| is a folder (not a link) of root's, that no one else may write.
function(velk_require_root_folder path)
  velk_stat("${path}" mode uid type)
  if(NOT type STREQUAL "directory" OR NOT uid STREQUAL "0" OR NOT mode MATCHES "^[0-7]*[0-7][0145][0145]$")
    velk_place_fail("${path} (${type}, owner UID ${uid}, mode ${mode}) cannot hold the "
      "emulated device: it must be a folder of root's that no one else may write: remove it, or "
      "clone below a folder that every user may enter")
  endif()
endfunction()

# Makes |path| a folder of mode 0755 when it is missing; then requires it to be root's own.
function(velk_make_root_folder path)
  if(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
    file(MAKE_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
  velk_require_root_folder("${path}")
endfunction()

# Off for a build that only reads CMake's code model and runs nothing.
option(VELK_SHARED_PLACE
  "Put the device and programs where every test user reaches them when the build folder is not"
  ON)
execute_process(COMMAND id -u OUTPUT_VARIABLE velk_builder_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
set(velk_closed "")
if(velk_builder_uid STREQUAL "0" AND VELK_SHARED_PLACE)
  velk_first_closed("${CMAKE_BINARY_DIR}" velk_closed)
endif()
string(LENGTH "${CMAKE_BINARY_DIR}/device" velk_root_length)

set(VELK_PLACE "${CMAKE_BINARY_DIR}")
if(VELK_SHARED_PLACE AND (velk_closed OR velk_root_length GREATER velk_root_limit))
  if(NOT velk_builder_uid STREQUAL "0")
    velk_place_fail("the device root ${CMAKE_BINARY_DIR}/device is "
      "${velk_root_length} bytes long, more than a socket address leaves it "
      "(${velk_root_limit}): build from a shorter path, or as root")
  endif()
  string(SHA256 velk_build_key "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${velk_build_key}" 0 16 velk_build_key)
  velk_require_root_folder(/run)
  velk_make_root_folder(/run/velk-test)
  set(VELK_PLACE "/run/velk-test/${velk_build_key}")
  velk_make_root_folder("${VELK_PLACE}")
  velk_make_root_folder("${VELK_PLACE}/bin")
  velk_make_root_folder("${VELK_PLACE}/lib")
  velk_first_closed("${VELK_PLACE}/bin" velk_still_closed)
  if(velk_still_closed)
    velk_stat("${velk_still_closed}" velk_mode velk_uid velk_type)
    velk_place_fail("the test users cannot enter ${velk_still_closed} (mode "
      "${velk_mode}) where the build would put its device and programs instead of "
      "${velk_closed}: let every user enter ${velk_still_closed}, or clone below a folder "
      "that every user may enter")
  endif()
  if(velk_closed)
    velk_stat("${velk_closed}" velk_mode velk_uid velk_type)
    message(STATUS "velk: test users cannot enter ${velk_closed} (mode ${velk_mode}): the "
      "device, programs and libraries go to ${VELK_PLACE}")
  else()
    message(STATUS "velk: the build folder's path is too long for a socket address: the "
      "device, programs and libraries go to ${VELK_PLACE}")
  endif()
endif()

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${VELK_PLACE}/bin")
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${VELK_PLACE}/lib")
# build/<preset>/bin, lib and device are where the scripts and the README find the programs
# and the device: a link to the place elsewhere, or the folders themselves.
foreach(velk_folder bin lib device)
  set(velk_here "${CMAKE_BINARY_DIR}/${velk_folder}")
  if(NOT VELK_PLACE STREQUAL CMAKE_BINARY_DIR)
    if(IS_SYMLINK "${velk_here}")
      file(REMOVE "${velk_here}")  # the link only, never what it leads to
    elseif(EXISTS "${velk_here}")
      file(REMOVE_RECURSE "${velk_here}")  # this build's own, from when it was built here
    endif()
    file(CREATE_LINK "${VELK_PLACE}/${velk_folder}" "${velk_here}" SYMBOLIC)
  elseif(IS_SYMLINK "${velk_here}")
    file(REMOVE "${velk_here}")
  endif()
endforeach()

# A root set by hand stays; the one chosen here follows the place.
set(velk_default_root "${VELK_PLACE}/device")
if(NOT DEFINED CACHE{VELK_DEVICE_ROOT} OR VELK_DEVICE_ROOT STREQUAL "${CMAKE_BINARY_DIR}/device"
    OR VELK_DEVICE_ROOT STREQUAL VELK_DEVICE_ROOT_CHOSEN)
  set(VELK_DEVICE_ROOT "${velk_default_root}" CACHE PATH "Root folder of the emulated device"
    FORCE)
endif()
set(VELK_DEVICE_ROOT_CHOSEN "${velk_default_root}" CACHE INTERNAL "")
