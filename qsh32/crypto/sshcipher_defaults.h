// The cipher list the library offers when a profile names none of its own:
// the order in which ciphers are proposed to the server.
#pragma once

#define SSH_CIPHER_DEFAULT_LIST "aes,3des,blowfish,cast,twofish,arcfour"
