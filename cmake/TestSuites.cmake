# Included by ctest, once for each test program: makes each test suite of the program a test of its own, which runs
# that suite alone, so that a long program spreads over the processors and no test comes near the time limit. Where
# the program lists no suites (it isn't built, or fails to start), the whole program is one test, and its run shows why.
#
# corvana_test_suites(NAME PROGRAM FOLDER TIMEOUT [LABEL...])
function(corvana_test_suites name program folder timeout)
    set(suites)
    if(EXISTS ${program})
        execute_process(COMMAND ${program} --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE result
                        ERROR_QUIET)
        if(result EQUAL 0)
            # A suite's line starts in the first column and ends its name with a dot; its tests' lines are indented.
            string(REGEX MATCHALL "\n[A-Za-z_][A-Za-z0-9_/]*\\." suites "\n${listing}")
            list(TRANSFORM suites REPLACE "^\n(.*)\\.$" "\\1")
        endif()
    endif()

    set(tests)
    if(suites)
        foreach(suite ${suites})
            add_test(${name}.${suite} ${program} --gtest_brief=1 --gtest_filter=${suite}.*)
            list(APPEND tests ${name}.${suite})
        endforeach()
    else()
        add_test(${name} ${program} --gtest_brief=1)
        set(tests ${name})
    endif()
    set_tests_properties(${tests} PROPERTIES WORKING_DIRECTORY ${folder} TIMEOUT ${timeout})
    if(ARGN)
        set_tests_properties(${tests} PROPERTIES LABELS "${ARGN}")
    endif()
endfunction()
