#ifndef _HK_LINUX_EXPORT_H
#define _HK_LINUX_EXPORT_H

/*
 * All host modules share one link, so exports need no table; the
 * declaration keeps the kernel's requirement that the symbol exists.
 */
#define EXPORT_SYMBOL(sym) extern __typeof__(sym) sym
#define EXPORT_SYMBOL_GPL(sym) extern __typeof__(sym) sym
#define EXPORT_SYMBOL_NS(sym, ns) extern __typeof__(sym) sym
#define EXPORT_SYMBOL_NS_GPL(sym, ns) extern __typeof__(sym) sym

#endif
