# Included by tests/CMakeLists.txt. In a sanitizer build (DUPLORA_SANITIZE) every
# test runs with these options: leaks are errors, undefined behaviour stops the
# test with a stack trace, and lsan.supp names the few leaks inside system
# libraries. Qt is built without frame pointers, so stacks are unwound the slow
# way; otherwise a suppression could not see which frames led to a leak.
set(DUPLORA_SANITIZER_ENVIRONMENT)
if(DUPLORA_SANITIZE)
  set(DUPLORA_SANITIZER_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1"
    "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  )
  list(APPEND DUPLORA_TEST_ENVIRONMENT ${DUPLORA_SANITIZER_ENVIRONMENT})
endif()
# ThreadSanitizer (DUPLORA_TSAN): a data race or a lock-order inversion fails the test.
if(DUPLORA_TSAN)
  set(DUPLORA_SANITIZER_ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan.supp")
  list(APPEND DUPLORA_TEST_ENVIRONMENT ${DUPLORA_SANITIZER_ENVIRONMENT})
endif()
