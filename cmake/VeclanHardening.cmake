# Debian's hardening for the optimised builds, the flags that dpkg-buildflags gives with
# "hardening=+all": checked string and memory functions, a stack protector, format checks and
# relocations resolved and made read-only at start. The sanitizer and fuzz builds go without:
# the sanitizers replace the same functions and stack checks with their own.
option(VECLAN_HARDEN "Hardening flags in the Release, RelWithDebInfo and MinSizeRel builds" ON)

if(VECLAN_HARDEN AND NOT VECLAN_SANITIZE AND NOT VECLAN_TSAN AND NOT VECLAN_FUZZ)
    set(_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
    # A packager's own level (dpkg-buildflags may give _FORTIFY_SOURCE=3) stays as given.
    if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
        add_compile_definitions("$<${_optimised}:_FORTIFY_SOURCE=2>")
    endif()
    add_compile_options("$<${_optimised}:-fstack-protector-strong;-Wformat;-Werror=format-security>")
    add_link_options("$<${_optimised}:LINKER:-z,relro,-z,now>")
endif()
