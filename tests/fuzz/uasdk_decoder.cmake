# The SDK's decoder (variants, data values, structures through registered
# records) over arbitrary bytes.
pexol_fuzz(uasdk_decoder PREFIX "uasdk.encoding."
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/UaSdkDecoderFuzz.cpp
    ${CMAKE_SOURCE_DIR}/tests/uasdk/encoding/TestStructure.cpp
  LIBS pexol_uasdk_encoding)
