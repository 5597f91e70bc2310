import { Button } from 'antd';
import DOMPurify from 'dompurify';
import { type ReactNode, useEffect, useRef, useState } from 'react';
import { notify } from '../frame/notify';
import { openUrl } from '../frame/openUrl';
import { invoke } from '../shell';
import { useShellEvent } from '../shell/useShellEvent';
import { encodeConnectState, fillAuthorizationUrl, pageAddress } from './addresses';
import { type ConnectParams, type Plugin, isConnected } from './types';

export type PluginViewProps = Plugin & { onConnected(pluginId: string): void };

// A block of the given class with the plugin's description. The description is the plugin
// maker's HTML: scripts, event attributes and other active content are removed first.
export function PluginInfo({ html, className }: { html: string; className?: string }) {
  return (
    <div
      className={className}
      data-testid="plugin-info"
      dangerouslySetInnerHTML={{ __html: DOMPurify.sanitize(html ?? '') }}
    />
  );
}

// The waiting state every connect button shares. Completion always comes as "plugin:connect"
// from the native side (a deep link or connect_plugin); only this plugin's id ends the wait.
function useConnectWaiting(id: string, onConnected: (pluginId: string) => void) {
  const [waiting, setWaiting] = useState(false);
  useShellEvent<string>('plugin:connect', (payload) => {
    if (payload !== id) return;
    setWaiting(false);
    onConnected(payload);
  });
  return [waiting, setWaiting] as const;
}

function ConnectLook({
  waiting,
  onPress,
  children,
}: {
  waiting: boolean;
  onPress(): void;
  children: ReactNode;
}) {
  return (
    <Button
      type="primary"
      size="large"
      loading={waiting}
      className="plugin-connect-button"
      onClick={() => {
        if (!waiting) onPress();
      }}
    >
      {children}
    </Button>
  );
}

export function AuthorizationButton(props: PluginViewProps) {
  const { id, release, onConnected } = props;
  const params = release.settings.connect.params as ConnectParams;
  const [waiting, setWaiting] = useConnectWaiting(id, onConnected);
  const press = async () => {
    setWaiting(true);
    // Any failure stops the flow before the browser opens; the button keeps waiting.
    try {
      const profile = await invoke<{ id?: unknown } | null>('get_profile');
      if (!profile) return;
      const clientId = await invoke<string>('get_client_id');
      const state = encodeConnectState({
        server: params.server.name.toLowerCase(),
        pluginId: id,
        releaseId: release.id,
        clientId,
        userId: profile.id,
      });
      const url = fillAuthorizationUrl(params.url, {
        clientId: params.clientId,
        redirectUri: params.redirectUri,
        scope: params.scope ?? [],
        state,
      });
      await openUrl(url);
    } catch {
      // Stopped before the browser opened; the button stays busy until the drawer closes.
    }
  };
  const logo = params.server?.logo;
  return (
    <ConnectLook waiting={waiting} onPress={() => void press()}>
      {logo ? (
        <img
          src={logo}
          alt={`${params.server.name} logo`}
          width={18}
          height={18}
          // The base reset sizes images by their own ratio; the logo is a fixed square.
          style={{ width: 18, height: 18 }}
        />
      ) : null}
      {`Connect with ${params.server?.name}`}
    </ConnectLook>
  );
}

export function InstallButton({ id, release, onConnected }: PluginViewProps) {
  const [waiting, setWaiting] = useConnectWaiting(id, onConnected);
  const press = () => {
    setWaiting(true);
    // The install's progress shows in the progress panel; its end is the connect event.
    invoke('install_plugin', { id }).catch(() => {});
  };
  return (
    <ConnectLook waiting={waiting} onPress={press}>
      {`Download & Install ${release.version}`}
    </ConnectLook>
  );
}

export function ConnectButton({ id, release, onConnected }: PluginViewProps) {
  const [waiting, setWaiting] = useConnectWaiting(id, onConnected);
  const press = () => {
    setWaiting(true);
    invoke('connect_plugin', { id, releaseId: String(release.id) })
      .catch((error) => console.log(error))
      .finally(() => setWaiting(false));
  };
  return (
    <ConnectLook waiting={waiting} onPress={press}>
      Connect
    </ConnectLook>
  );
}

// What a plugin page inside the embedded frame may ask of the panel.
export class PluginMessageHandler {
  static handle(event: MessageEvent, pluginId: string): void {
    const data: unknown = event.data;
    if (!data || typeof data !== 'object') return;
    const message = data as { method?: unknown; params?: unknown };
    if (message.method === 'message') {
      if (!Array.isArray(message.params) || message.params.length === 0) return;
      const [type, text] = message.params;
      // The plugin's values become plain text: an object is no notice content.
      notify(String(type), text === undefined || text === null ? '' : String(text));
      return;
    }
    console.debug('Unknown plugin message:', pluginId, data);
  }
}

function ConnectedView({ id, connection, release }: PluginViewProps) {
  const webview = release.settings.webview;
  const [address, setAddress] = useState<string | null>(null);
  const frame = useRef<HTMLIFrameElement>(null);

  // Every re-fetched record brings a new connection object, which rebuilds the address with a
  // fresh token.
  useEffect(() => {
    if (!webview) return;
    let current = true;
    (async () => {
      const token = await invoke<string>('get_access_token');
      const clientId = await invoke<string>('get_client_id');
      const next = pageAddress(webview.url, [
        ['token', String(token)],
        ['clientId', String(clientId)],
      ]);
      if (current) setAddress(next);
    })().catch(() => {});
    return () => {
      current = false;
    };
  }, [connection, webview]);

  // Only the view's own frame speaks for the plugin; any other window's message is ignored.
  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      const own = frame.current?.contentWindow;
      if (!own || event.source !== own) return;
      PluginMessageHandler.handle(event, id);
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, [id]);

  return (
    <div className="plugin-connected" data-testid="plugin-connected">
      <div className="plugin-connected-body">
        {webview && address ? (
          <iframe
            ref={frame}
            title={`${id} page`}
            src={address}
            sandbox="allow-scripts allow-same-origin"
            className="plugin-frame"
          />
        ) : null}
      </div>
    </div>
  );
}

const BUTTONS: Record<string, (props: PluginViewProps) => ReactNode> = {
  authorization: AuthorizationButton,
  install: InstallButton,
  connect: ConnectButton,
};

// The drawer's body: the description and the connect mode's button until the plugin is
// connected, then the plugin's own page.
export function PluginView(props: PluginViewProps) {
  if (isConnected(props)) return <ConnectedView {...props} />;
  const mode = props.release?.settings?.connect?.mode;
  const Chosen = typeof mode === 'string' && Object.hasOwn(BUTTONS, mode) ? BUTTONS[mode] : null;
  return (
    <div className="plugin-not-connected">
      <PluginInfo html={props.info} className="plugin-info" />
      {Chosen ? (
        <div className="plugin-connect">
          <Chosen {...props} />
        </div>
      ) : null}
    </div>
  );
}
