lumvane_fuzz(safari_config_fuzz LABEL webextension
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/safari_config_fuzz.cpp
  DEPS lumvane_webextension lumvane_crypto
  ARGS -malloc_limit_mb=16)
