# TAVRIK_SANITIZE=ON builds every target (the filter library, the module,
# the command-line host and the tests) with AddressSanitizer and
# UndefinedBehaviorSanitizer. Undefined behaviour stops the program like an
# invalid access does, so a test run cannot pass over it.
option(TAVRIK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(TAVRIK_SANITIZE)
  if(WIN32 OR CMAKE_CROSSCOMPILING)
    message(FATAL_ERROR "TAVRIK_SANITIZE is for the native Linux build")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()
