package test.server;

import java.io.InputStream;
import java.nio.charset.StandardCharsets;

// Stands in for a loader's server launcher: says which loader version's jar it was started from.
public class LoaderMain {
    public static void main(String[] args) throws Exception {
        try (InputStream in = ClassLoader.getSystemResourceAsStream("loader-version.txt")) {
            String version = in == null ? "none" : new String(in.readAllBytes(), StandardCharsets.UTF_8).trim();
            System.out.println("loader=" + version);
        }
        System.out.println("loader-jar=" + LoaderMain.class.getProtectionDomain().getCodeSource().getLocation());
    }
}
