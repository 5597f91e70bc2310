# cmake -DNPM=<npm> -DUI_DIR=<ui folder> -DSTAMP=<stamp file> -P npm_install.cmake
#
# `npm ci` for the front end, shared by every build tree of the same checkout: node_modules lives
# in the source tree, so two build trees (or a build and `npm test`) must not reinstall it at the
# same time, and a tree whose packages already match the lock file needs no reinstall at all.
cmake_minimum_required(VERSION 3.25)

file(SHA256 "${UI_DIR}/package-lock.json" lock_hash)
file(SHA256 "${UI_DIR}/package.json" package_hash)
string(APPEND lock_hash " ${package_hash}")
string(SHA256 checkout_id "${UI_DIR}")
string(SUBSTRING "${checkout_id}" 0 16 checkout_id)
if(DEFINED ENV{TMPDIR} AND IS_DIRECTORY "$ENV{TMPDIR}")
  set(lock_file "$ENV{TMPDIR}/nuvo-ui-npm-ci-${checkout_id}.lock")
else()
  set(lock_file "/tmp/nuvo-ui-npm-ci-${checkout_id}.lock")
endif()
set(marker "${UI_DIR}/node_modules/.nuvo-installed-lock")

file(LOCK "${lock_file}" GUARD PROCESS TIMEOUT 900 RESULT_VARIABLE lock_result)
if(NOT lock_result EQUAL 0)
  message(FATAL_ERROR "cannot lock ${lock_file}: ${lock_result}")
endif()

set(installed "")
if(EXISTS "${marker}")
  file(READ "${marker}" installed)
endif()
if(NOT installed STREQUAL lock_hash)
  execute_process(
    COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${UI_DIR}"
    RESULT_VARIABLE npm_result)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR} (${npm_result})")
  endif()
  file(WRITE "${marker}" "${lock_hash}")
endif()

file(TOUCH "${STAMP}")
