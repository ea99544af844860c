package test.server;

import java.io.InputStream;
import java.nio.charset.StandardCharsets;

// Stands in for a loader's server launcher: reports its arguments, the launch properties the
// launch jar carries, and a class that only another library jar on the class path holds.
public class ServerMain {
    public static void main(String[] args) throws Exception {
        System.out.println("main ran");
        System.out.println("args=" + String.join(",", args));
        try (InputStream in = ClassLoader.getSystemResourceAsStream("fabric-server-launch.properties")) {
            String props = in == null ? "none" : new String(in.readAllBytes(), StandardCharsets.UTF_8).trim();
            System.out.println("properties=" + props);
        }
        Class<?> helper = Class.forName("test.lib.Helper");
        System.out.println("helper=" + helper.getMethod("greet").invoke(null));
        System.out.println("helper-jar=" + helper.getProtectionDomain().getCodeSource().getLocation());
    }
}
