# AddressSanitizer and UndefinedBehaviorSanitizer on every target of the
# build, and what a JVM needs to run the instrumented libraries.
#
# The java launcher is not instrumented, so the sanitizer runtime has to be
# loaded first (LD_PRELOAD) for the bridge and the registry library to be
# loadable in it at all. The JVM uses SIGSEGV itself (implicit null checks,
# stack banging, safepoint polls), so the runtime must not take that signal
# over, nor change how signal stacks are set up.
#
# Leaks: LeakSanitizer runs at exit in every instrumented process. In a JVM
# its scan of thread-local storage faults (the JVM's threads), so it runs
# with use_tls=0; blocks reachable only from TLS then look leaked, which
# affects the dynamic loader's records of the libraries the JVM opened. The
# JVM's own never-freed allocations are reported too, and so is native
# memory owned by Java objects (the Java heap is not scanned), which only
# the JDK's own libraries have: the bridge keeps nothing between calls. All
# are suppressed (the generated lsan.supp): the JVM's by its allocator
# functions, the others by module. Only the first frames of a block's stack
# are kept (malloc_context_size) so that a suppression matches where a block
# was allocated, not a frame far down the stack of a native call: a block
# the bridge or the registry library leaks is allocated by their own code,
# its first frames are theirs, and it is reported. What the JVM allocates
# for the bridge (the chars of GetStringUTFChars) comes from the JVM's own
# allocator and is not: the bridge takes those only through its UtfChars
# guard, which releases them.

set(LEDRA_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
add_compile_options(${LEDRA_SANITIZER_FLAGS})
add_link_options(-fsanitize=address,undefined)

execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
  OUTPUT_VARIABLE LEDRA_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${LEDRA_ASAN_RUNTIME}" OR NOT EXISTS "${LEDRA_ASAN_RUNTIME}")
  message(FATAL_ERROR "LEDRA_SANITIZE: ${CMAKE_CXX_COMPILER} names no AddressSanitizer runtime "
                      "(got '${LEDRA_ASAN_RUNTIME}'); install its libasan package")
endif()
# The UBSan runtime comes in with libasan's dependencies when the
# instrumented libraries load; only libasan must be first in the process.
get_filename_component(LEDRA_ASAN_RUNTIME "${LEDRA_ASAN_RUNTIME}" REALPATH)
# The java launcher links no libstdc++, so with only libasan preloaded its
# interceptor of __cxa_throw finds nothing to forward to and aborts at the
# first C++ exception the registry library throws (and catches) inside a
# JVM. libstdc++ is preloaded right after it.
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so.6
  OUTPUT_VARIABLE LEDRA_STDCXX_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(LEDRA_STDCXX_RUNTIME "${LEDRA_STDCXX_RUNTIME}" REALPATH)

set(LEDRA_LSAN_SUPPRESSIONS ${CMAKE_BINARY_DIR}/lsan.supp)
file(WRITE ${LEDRA_LSAN_SUPPRESSIONS}
  "# Allocations the JVM, its launcher and the dynamic loader never free. The\n"
  "# JVM's go through its own allocator; naming libjvm.so instead would match\n"
  "# the JVM frames below every native method, and hide the bridge's leaks.\n"
  "leak:os::malloc\n"
  "leak:os::realloc\n"
  "leak:os::strdup\n"
  "leak:libjli.so\n"
  "leak:/bin/java\n"
  "leak:ld-linux-x86-64.so\n"
  "# Native memory of the JDK's jar reading, owned by Java objects: LeakSanitizer\n"
  "# does not scan the Java heap.\n"
  "leak:libzip.so\n"
  "leak:libz.so\n"
  "# glibc's list of thread-local destructors, reachable only through TLS.\n"
  "leak:__cxa_thread_atexit_impl\n"
  "# glibc's record of the last failed dlopen (a library the JVM could not\n"
  "# load), reachable only through TLS.\n"
  "leak:_dlerror_run\n")

# handle_segv/handle_sigbus/handle_sigfpe=0, allow_user_segv_handler=1 and
# use_sigaltstack=0: the JVM's signal handlers stay in charge.
# detect_stack_use_after_return=0: fake stacks confuse the JVM's stack walks.
set(_ledra_asan_options
  handle_segv=0 handle_sigbus=0 handle_sigfpe=0 handle_sigill=0
  allow_user_segv_handler=1 use_sigaltstack=0
  detect_stack_use_after_return=0
  detect_leaks=1 abort_on_error=0 halt_on_error=1)
list(JOIN _ledra_asan_options ":" _ledra_asan_options)

set(LEDRA_JVM_TEST_ENVIRONMENT
  "LD_PRELOAD=${LEDRA_ASAN_RUNTIME}:${LEDRA_STDCXX_RUNTIME}"
  "ASAN_OPTIONS=${_ledra_asan_options}"
  "LSAN_OPTIONS=suppressions=${LEDRA_LSAN_SUPPRESSIONS}:use_tls=0:malloc_context_size=8:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  CACHE STRING "Environment added to every test that runs a JVM" FORCE)

# The same options for every test process, JVM or not: instrumented test
# executables that embed a JVM (and do not go through ledra_jvm_test) need
# them as much as a launched java does. ctest runs this file when it reads
# the tests, so the options are in its environment and every test inherits
# them; no preload there, since the executables link the runtime themselves.
set(_ledra_sanitizer_env ${CMAKE_BINARY_DIR}/sanitizer_environment.cmake)
file(WRITE ${_ledra_sanitizer_env} "")
foreach(_entry IN LISTS LEDRA_JVM_TEST_ENVIRONMENT)
  if(_entry MATCHES "^(ASAN|LSAN|UBSAN)_OPTIONS=(.*)$")
    file(APPEND ${_ledra_sanitizer_env} "set(ENV{${CMAKE_MATCH_1}_OPTIONS} \"${CMAKE_MATCH_2}\")\n")
  endif()
endforeach()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${_ledra_sanitizer_env})

message(STATUS "Sanitizers: ASan+UBSan, JVM tests preload ${LEDRA_ASAN_RUNTIME}")
