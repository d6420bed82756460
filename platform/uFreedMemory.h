#pragma once

// Gives the memory the program freed back to the system where the C library keeps it for
// reuse (many small blocks, as a closed editor leaves), so the resident size falls again.
void ReturnFreedMemory();
