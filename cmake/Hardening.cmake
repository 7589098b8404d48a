# The usual hardening of a Debian program, for every optimised Linux build (the
# packages are Release builds): fortified libc calls, stack protector, a
# position-independent executable, and a relocation table that is read-only
# once the program has started (full RELRO with immediate binding).
# Sanitizer and fuzz builds keep their own instrumentation instead: fortified
# calls hide accesses from AddressSanitizer.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(NOT DUPLORA_SANITIZE AND NOT DUPLORA_TSAN AND NOT DUPLORA_FUZZ)
  # Fortified calls need the optimiser; a Debug build would only warn.
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-protector-strong)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
