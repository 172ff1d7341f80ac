# Debian's usual build flags, as dpkg-buildflags gives them with
# DEB_BUILD_MAINT_OPTIONS=hardening=+all on amd64: a stack protector, stack
# clash and control-flow protection, fortified libc calls, a read-only GOT
# bound at start, and position-independent programs. The package and the
# release build of scripts/run get them; the sanitizer and fuzzer builds do
# not, as ASan brings checks of its own and does not mix with fortify.
#
# And no build path in the programs, as Debian's -ffile-prefix-map does, so
# two builds of one commit in different folders give the same bytes.

option(QUORVAN_HARDENING "Build with Debian's hardening flags" ON)

add_compile_options(
  "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
  "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")

if(QUORVAN_HARDENING AND NOT QUORVAN_SANITIZE AND NOT QUORVAN_FUZZ)
  include(CheckCXXCompilerFlag)
  include(CheckPIESupported)

  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  # Both are for some processors only (-fcf-protection is x86's CET).
  check_cxx_compiler_flag(-fstack-clash-protection QUORVAN_HAVE_STACK_CLASH_PROTECTION)
  if(QUORVAN_HAVE_STACK_CLASH_PROTECTION)
    add_compile_options(-fstack-clash-protection)
  endif()
  check_cxx_compiler_flag(-fcf-protection QUORVAN_HAVE_CF_PROTECTION)
  if(QUORVAN_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection)
  endif()
  # Fortify works through the optimiser and warns without it; a compiler that
  # defines its own level (Ubuntu's: 3) is given Debian's without a warning
  # about the redefinition.
  add_compile_options(
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
    "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
