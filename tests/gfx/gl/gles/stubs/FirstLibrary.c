/* The first library of the loader tests: exports two entry points the
   second one exports too, and one of its own. */
void glEnable(unsigned cap) { (void)cap; }
void glDisable(unsigned cap) { (void)cap; }
void glClear(unsigned mask) { (void)mask; }
