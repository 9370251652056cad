# Every member its own file: the names all four plug-ins report and write for
# archives whose names the rule makes meet (tests/data/names), and the shared
# table that tells them apart (spi/common/spi_names.h), linked in.
set(names_deps axalzip axaltar axallzh)
if(TARGET axalarc)
  list(APPEND names_deps axalarc)
endif()
arclume_test(test_names SOURCES names_test.cpp LIBS gtest_main spi_common arclume::zlib
             DEPENDS ${names_deps})
arclume_sjis(test_names)
# The end-to-end case (tests/e2e_test.cpp) saves through the ZIP plug-in.
if(TARGET test_e2e)
  add_dependencies(test_e2e axalzip)
endif()
