import { Button } from 'antd';
import DOMPurify from 'dompurify';
import { type MouseEvent, type ReactNode, useEffect, useRef, useState } from 'react';
import { notify } from '../frame/notify';
import { openUrl } from '../frame/openUrl';
import { invoke } from '../shell';
import { useShellEvent } from '../shell/useShellEvent';
import { encodeConnectState, fillAuthorizationUrl, pageAddress } from './addresses';
import { type ConnectChoice, connectChoice, pluginWebview } from './records';
import { type Plugin, isConnected } from './types';

export type PluginViewProps = Plugin & { onConnected(pluginId: string): void };

// A block of the given class with the plugin's description. The description is the plugin
// maker's HTML: scripts, event attributes and other active content are removed first. Its links
// open in the default browser; followed in place they would replace the program's page.
export function PluginInfo({ html, className }: { html: unknown; className?: string }) {
  return (
    <div
      className={className}
      data-testid="plugin-info"
      onClick={openLinkInBrowser}
      dangerouslySetInnerHTML={{ __html: DOMPurify.sanitize(typeof html === 'string' ? html : '') }}
    />
  );
}

function openLinkInBrowser(event: MouseEvent<HTMLElement>) {
  const target = event.target instanceof Element ? event.target : null;
  const link = target?.closest('a[href]');
  if (!(link instanceof HTMLAnchorElement) || !event.currentTarget.contains(link)) return;
  event.preventDefault();
  // The opener's scope decides: it refuses a relative link (which points into the program's own
  // page) and any scheme but http, https, mailto and tel.
  const url = link.href;
  openUrl(url).catch((error) => console.error('Cannot open the link:', url, error));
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

type ButtonProps<Mode extends ConnectChoice['mode']> = PluginViewProps & {
  choice: Extract<ConnectChoice, { mode: Mode }>;
};

export function AuthorizationButton(props: ButtonProps<'authorization'>) {
  const { id, release, onConnected } = props;
  const { params } = props.choice;
  const [waiting, setWaiting] = useConnectWaiting(id, onConnected);
  const press = async () => {
    setWaiting(true);
    // Any failure stops the flow before the browser opens; the button keeps waiting.
    try {
      const profile = await invoke<{ id?: unknown } | null>('get_profile');
      if (!profile) throw new Error('get_profile answered no profile');
      const clientId = await invoke<string>('get_client_id');
      const state = encodeConnectState({
        server: params.server.name.toLowerCase(),
        pluginId: id,
        releaseId: release?.id,
        clientId,
        userId: profile.id,
      });
      const url = fillAuthorizationUrl(params.url, {
        clientId: params.clientId,
        redirectUri: params.redirectUri,
        scope: params.scope,
        state,
      });
      await openUrl(url);
    } catch (error) {
      // Stopped before the browser opened; the button stays busy until the drawer closes.
      console.error('Plugin authorization stopped:', error);
    }
  };
  const logo = params.server.logo;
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
      {`Connect with ${params.server.name}`}
    </ConnectLook>
  );
}

export function InstallButton({ id, choice, onConnected }: ButtonProps<'install'>) {
  const [waiting, setWaiting] = useConnectWaiting(id, onConnected);
  const press = () => {
    setWaiting(true);
    // The install's progress shows in the progress panel; its end is the connect event, so the
    // button keeps waiting after a failure.
    invoke('install_plugin', { id }).catch((error) => console.error('install_plugin error:', error));
  };
  return (
    <ConnectLook waiting={waiting} onPress={press}>
      {`Download & Install ${choice.version}`.trimEnd()}
    </ConnectLook>
  );
}

export function ConnectButton({ id, choice, onConnected }: ButtonProps<'connect'>) {
  const [waiting, setWaiting] = useConnectWaiting(id, onConnected);
  const press = () => {
    setWaiting(true);
    invoke('connect_plugin', { id, releaseId: choice.releaseId })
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

function ConnectedView(props: PluginViewProps) {
  const { id, connection } = props;
  const webview = pluginWebview(props);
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
    })().catch((error) => console.error('Cannot build the plugin page address:', error));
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

// The drawer's body: the description and the connect mode's button until the plugin is
// connected, then the plugin's own page. A record whose connect settings are missing or malformed
// shows its description without a button.
export function PluginView(props: PluginViewProps) {
  if (isConnected(props)) return <ConnectedView {...props} />;
  const choice = connectChoice(props);
  return (
    <div className="plugin-not-connected">
      <PluginInfo html={props.info} className="plugin-info" />
      {choice ? <div className="plugin-connect">{connectButton(props, choice)}</div> : null}
    </div>
  );
}

function connectButton(props: PluginViewProps, choice: ConnectChoice): ReactNode {
  switch (choice.mode) {
    case 'authorization':
      return <AuthorizationButton {...props} choice={choice} />;
    case 'install':
      return <InstallButton {...props} choice={choice} />;
    case 'connect':
      return <ConnectButton {...props} choice={choice} />;
  }
}
