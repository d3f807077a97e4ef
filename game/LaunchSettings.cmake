# Writes the app folder's launch settings: offline by default, with the build tree's publisher key.
file(READ ${KEY} key)
string(STRIP "${key}" key)
file(WRITE ${OUT} "{\n  \"OpenDebug\": false,\n  \"PlayMode\": 1,\n  \"HostServer\": \"\",\n  \"FallbackHostServer\": \"\",\n  \"PublisherPublicKey\": \"${key}\",\n  \"CaBundle\": \"\"\n}\n")
