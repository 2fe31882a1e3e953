# Tests of the generated structures, messages, records and constants.
pexol_test(uasdk_encoding_generated_test PREFIX "uasdk.encoding."
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/generated/GeneratedSamples.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/SampleValues.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/GeneratedTypesTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/GeneratedMessagesTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/GeneratedRecordsTest.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/ConstantsTest.cpp
  LIBS pexol_uasdk_encoding pexol_generated_codec_support)
target_include_directories(uasdk_encoding_generated_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)

# The committed output is what the generator makes of the committed table.
add_test(NAME uasdk.encoding.generated_output_matches_the_table
         COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tools/gen_types/generate.py --check
                 --root ${CMAKE_SOURCE_DIR})
set_tests_properties(uasdk.encoding.generated_output_matches_the_table PROPERTIES LABELS unit)
