package org.vorpel.player;

import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * The activity of the desktop player. It stands in for the app's Java side on a device: it answers
 * every native operation the host calls, records and logs each call with the parameter list it
 * arrived with, and sends native reports to the host's bridge object.
 */
public class DesktopActivity extends VorpelActivity {
    /** JVM option naming the scene object that receives native reports. */
    public static final String BRIDGE_OBJECT_PROPERTY = "vorpel.bridgeObject";
    public static final String DEFAULT_BRIDGE_OBJECT = "HotUpdateCallAotBirdge";
    /**
     * Reports each activity sends when it starts, as a device's SDKs report after their start; see
     * {@link #SendReports}. Taken from this JVM option, else from the environment.
     */
    public static final String STARTUP_REPORTS_PROPERTY = "vorpel.nativeReports";
    public static final String STARTUP_REPORTS_ENV = "VORPEL_NATIVE_REPORTS";
    public static final String MEMORY_REPORT = "GetTotalAndAvailableMemory";

    private static final AtomicInteger created = new AtomicInteger();

    /** One native call as it arrived. */
    private static final class Call {
        final String method;
        final String parameters;
        final String arguments;

        Call(String method, String parameters, String arguments) {
            this.method = method;
            this.parameters = parameters;
            this.arguments = arguments;
        }
    }

    private final int instanceId = created.incrementAndGet();
    private final List<Call> calls = new ArrayList<>();
    private final List<String> traces = new ArrayList<>();
    private final List<String> tips = new ArrayList<>();
    private boolean splashShown = true;

    @Override
    protected void onCreate() {
        super.onCreate();
        String script = System.getProperty(STARTUP_REPORTS_PROPERTY, System.getenv(STARTUP_REPORTS_ENV));
        if (script == null || script.isEmpty()) {
            return;
        }
        VorpelPlayer.whenNativesReady(() -> {
            try {
                SendReports(script);
            } catch (RuntimeException e) {
                // The activity starts all the same; a player without its reports is still a player.
                VorpelPlayer.log(2, "DesktopActivity: startup reports not sent: " + e);
            }
        });
    }

    // ---- native operations the host calls

    public void StartPerformanceTrace(String traceName) {
        record("StartPerformanceTrace", "String", quote(traceName));
        synchronized (this) {
            traces.add(traceName);
        }
    }

    public void LogEvent(String eventName) {
        record("LogEvent", "String", quote(eventName));
    }

    public void LogEvent(String eventName, String eventDataJson) {
        record("LogEvent", "String, String", quote(eventName) + ", " + quote(eventDataJson));
    }

    public void SendEvent(String eventToken) {
        record("SendEvent", "String", quote(eventToken));
    }

    public void ShowLongTips(String message) {
        record("ShowLongTips", "String", quote(message));
        synchronized (this) {
            tips.add(message);
        }
    }

    public void HideSplash() {
        record("HideSplash", "", "");
        synchronized (this) {
            splashShown = false;
        }
    }

    /** Store product details for the given ids, each with its product type code. */
    public void QueryProductDetails(String[] productIds, int[] productTypes) {
        record("QueryProductDetails", "String[], int[]", quote(productIds) + ", " + quote(productTypes));
    }

    public void PurchaseProduct(String productId, int productType) {
        record("PurchaseProduct", "String, int", quote(productId) + ", " + productType);
    }

    // ---- reports to the host

    /** The scene object native reports are addressed to. */
    public static String bridgeObject() {
        return System.getProperty(BRIDGE_OBJECT_PROPERTY, DEFAULT_BRIDGE_OBJECT);
    }

    /** A report without argument. */
    public void SendReport(String methodName) {
        SendReport(methodName, null);
    }

    public void SendReport(String methodName, String text) {
        VorpelPlayer.log(0, "DesktopActivity: report " + methodName + (text == null ? "" : " " + quote(text)));
        VorpelPlayer.SendMessage(bridgeObject(), methodName, text);
    }

    /** This machine's total and available memory in bytes, as the host expects them: "total_available". */
    public void ReportMemory() {
        SendReport(MEMORY_REPORT, MemoryFigures());
    }

    /**
     * Sends reports in order, one a line: "Method" for a report without argument, "Method=text" for
     * one with; a bare "GetTotalAndAvailableMemory" carries this machine's figures.
     */
    public void SendReports(String script) {
        for (String line : script.split("\r?\n")) {
            if (line.isBlank()) {
                continue;
            }
            int eq = line.indexOf('=');
            String method = (eq < 0 ? line : line.substring(0, eq)).trim();
            if (eq < 0 && method.equals(MEMORY_REPORT)) {
                ReportMemory();
            } else {
                SendReport(method, eq < 0 ? null : line.substring(eq + 1));
            }
        }
    }

    /** "total_available" in bytes: from /proc/meminfo where there is one, else from the JVM. */
    public String MemoryFigures() {
        long[] figures = memoryFromProc();
        if (figures == null) {
            com.sun.management.OperatingSystemMXBean os =
                    (com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean();
            figures = new long[] {os.getTotalMemorySize(), os.getFreeMemorySize()};
        }
        return figures[0] + "_" + figures[1];
    }

    private static long[] memoryFromProc() {
        long total = -1;
        long available = -1;
        try {
            for (String line : Files.readAllLines(Path.of("/proc/meminfo"), StandardCharsets.US_ASCII)) {
                if (line.startsWith("MemTotal:")) {
                    total = kilobytes(line);
                } else if (line.startsWith("MemAvailable:")) {
                    available = kilobytes(line);
                }
            }
        } catch (IOException | NumberFormatException e) {
            return null;
        }
        return total >= 0 && available >= 0 ? new long[] {total, available} : null;
    }

    // "MemTotal:       32795104 kB"
    private static long kilobytes(String line) {
        String[] words = line.trim().split("\\s+");
        return Long.parseLong(words[1]) * 1024L;
    }

    // ---- what the activity saw, for tests and the command line

    public int InstanceId() {
        return instanceId;
    }

    public synchronized int CallCount() {
        return calls.size();
    }

    public synchronized String CallMethod(int index) {
        return calls.get(index).method;
    }

    /** The parameter list the call arrived with, e.g. "String, int"; empty for none. */
    public synchronized String CallParameters(int index) {
        return calls.get(index).parameters;
    }

    /** The arguments as text: strings quoted, null as null, arrays in brackets. */
    public synchronized String CallArguments(int index) {
        return calls.get(index).arguments;
    }

    public synchronized void ClearCalls() {
        calls.clear();
    }

    public synchronized boolean IsSplashShown() {
        return splashShown;
    }

    public synchronized String LastTip() {
        return tips.isEmpty() ? null : tips.get(tips.size() - 1);
    }

    public synchronized String LastTrace() {
        return traces.isEmpty() ? null : traces.get(traces.size() - 1);
    }

    private void record(String method, String parameters, String arguments) {
        synchronized (this) {
            calls.add(new Call(method, parameters, arguments));
        }
        VorpelPlayer.log(0, "DesktopActivity: " + method + "(" + parameters + ") " + arguments);
    }

    private static String quote(String text) {
        if (text == null) {
            return "null";
        }
        StringBuilder out = new StringBuilder(text.length() + 2).append('"');
        for (int i = 0; i < text.length(); i++) {
            char c = text.charAt(i);
            switch (c) {
                case '"': out.append("\\\""); break;
                case '\\': out.append("\\\\"); break;
                case '\n': out.append("\\n"); break;
                case '\r': out.append("\\r"); break;
                case '\t': out.append("\\t"); break;
                default:
                    if (c < 0x20) {
                        out.append(String.format("\\u%04x", (int) c));
                    } else {
                        out.append(c);
                    }
            }
        }
        return out.append('"').toString();
    }

    private static String quote(String[] texts) {
        if (texts == null) {
            return "null";
        }
        StringBuilder out = new StringBuilder("[");
        for (int i = 0; i < texts.length; i++) {
            out.append(i == 0 ? "" : ", ").append(quote(texts[i]));
        }
        return out.append(']').toString();
    }

    private static String quote(int[] values) {
        if (values == null) {
            return "null";
        }
        StringBuilder out = new StringBuilder("[");
        for (int i = 0; i < values.length; i++) {
            out.append(i == 0 ? "" : ", ").append(values[i]);
        }
        return out.append(']').toString();
    }
}
