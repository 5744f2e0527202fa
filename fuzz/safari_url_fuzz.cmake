lumvane_fuzz(safari_url_fuzz LABEL webextension
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/safari_url_fuzz.cpp
  DEPS lumvane_webextension nlohmann_json::nlohmann_json)
