// QSO_API marks what libquorvanso.so exports: the factory and the apartment
// functions of namespace quorvanso. Everything else in the library is hidden
// (the library's objects are compiled with hidden visibility and a version
// script keeps the static parts local), so an application sees only api/.
#pragma once

#if defined(__GNUC__)
#define QSO_API __attribute__((visibility("default")))
#else
#define QSO_API
#endif
