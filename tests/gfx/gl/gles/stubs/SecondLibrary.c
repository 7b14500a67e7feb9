/* The second library of the loader tests: the two shared entry points and
   one only it exports. */
void glEnable(unsigned cap) { (void)cap; }
void glDisable(unsigned cap) { (void)cap; }
int eglGetError(void) { return 0x3000; }
