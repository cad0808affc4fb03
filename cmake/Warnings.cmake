# Applied per target so that third-party headers (included as SYSTEM) stay quiet.
function(hollowfen_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
    if(HOLLOWFEN_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
