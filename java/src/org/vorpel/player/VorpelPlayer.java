package org.vorpel.player;

/**
 * The player's Java side: keeps the running activity in {@link #currentActivity} and offers the
 * engine's native entry points. The engine registers the native methods before it first reads the
 * activity.
 */
public final class VorpelPlayer {
    /** Class name of the activity the player starts; a JVM option may name another one. */
    public static final String ACTIVITY_PROPERTY = "vorpel.activity";

    /** The running activity; replaced when it is recreated, null once finished. */
    public static volatile VorpelActivity currentActivity;

    static {
        currentActivity = createActivity();
    }

    private VorpelPlayer() {}

    /**
     * Queues a message for the engine's main thread: the method {@code methodName} of a component on
     * the scene object {@code objectName}, with {@code text} as its argument (null for none).
     */
    public static native void SendMessage(String objectName, String methodName, String text);

    /** A line in the engine log: level 0 info, 1 warning, 2 error. */
    static native void NativeLog(int level, String text);

    static void log(int level, String text) {
        try {
            NativeLog(level, text);
        } catch (UnsatisfiedLinkError notInEngine) {
            System.err.println(text);
        }
    }

    /** Replaces the running activity with a new one, as the system does after a configuration change. */
    public static synchronized void recreateActivity() {
        VorpelActivity old = currentActivity;
        currentActivity = createActivity();
        if (old != null) {
            old.onDestroy();
        }
    }

    /** Finishes the running activity; until the next {@link #recreateActivity} there is none. */
    public static synchronized void finishActivity() {
        VorpelActivity old = currentActivity;
        currentActivity = null;
        if (old != null) {
            old.onDestroy();
        }
    }

    private static VorpelActivity createActivity() {
        String name = System.getProperty(ACTIVITY_PROPERTY, DesktopActivity.class.getName());
        VorpelActivity activity;
        try {
            activity = Class.forName(name).asSubclass(VorpelActivity.class).getDeclaredConstructor().newInstance();
        } catch (ReflectiveOperationException | ClassCastException e) {
            throw new IllegalStateException("cannot start the activity " + name + ": " + e, e);
        }
        activity.onCreate();
        return activity;
    }
}
