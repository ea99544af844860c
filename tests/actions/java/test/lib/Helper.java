package test.lib;

// Lives in a library jar of its own, reachable only through the launch jar's Class-Path.
public class Helper {
    public static String greet() {
        return "hello from a library";
    }
}
