/*
 * Copies the arguments into owned strings plus a null-terminated pointer array, then blanks every
 * argument after the program's name in place.
 */
#include "platform/core/process_arguments.h"

#include <cstring>

ProcessArguments::ProcessArguments(int argc, char **argv)
{
    for (int i = 0; i < argc && argv[i]; ++i)
        m_arguments.emplace_back(argv[i]);
    for (std::string &argument : m_arguments)
        m_pointers.push_back(argument.data());
    m_pointers.push_back(nullptr);
    m_argc = int(m_arguments.size());
    for (int i = 1; i < m_argc; ++i)
        std::memset(argv[i], 0, std::strlen(argv[i]));
}
